#include "platform/scan_page_renderer.h"

// Poppler's core (libpoppler-private-dev): the Qt binding renders whole pages only and gives no
// way to decode an image at the size it is drawn.
#include <ErrorCodes.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <cstdio>
#include <jpeglib.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>

namespace {

// Poppler's core needs its global parameters; its Qt binding drops them when its last document
// closes, so they are made again whenever they are missing. Only the render thread calls either.
void ensureGlobals()
{
    if (globalParams)
        return;
    globalParams = std::make_unique<GlobalParams>();
    // Damaged files repeat their parser messages on every render; none is printed.
    setErrorCallback([](ErrorCategory, Goffset, const char *) {});
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) { }

// Whether the image's samples mean what a plain JPEG decode gives: 8 bits, grey or RGB, the
// default Decode array, no colour transform forced either way.
bool plainJpeg(Stream *str, GfxImageColorMap *colorMap)
{
    if (str->getKind() != strDCT || !colorMap || colorMap->getBits() != 8)
        return false;
    const int components = colorMap->getNumPixelComps();
    if (components != 1 && components != 3)
        return false;
    for (int i = 0; i < components; ++i) {
        if (std::abs(colorMap->getDecodeLow(i)) > 1e-6 || std::abs(colorMap->getDecodeHigh(i) - 1) > 1e-6)
            return false;
    }
    Dict *dict = str->getDict();
    if (!dict)
        return false;
    Object parameters = dict->lookup("DecodeParms");
    if (parameters.isArray() && parameters.arrayGetLength() > 0)
        parameters = parameters.arrayGet(parameters.arrayGetLength() - 1);
    return !(parameters.isDict() && parameters.dictLookup("ColorTransform").isInt());
}

// Splash with every plain JPEG decoded at the size the page draws it; Splash then maps the
// smaller picture onto the page as it would the full one (position, rotation, clipping).
class ScaledJpegOutputDev : public SplashOutputDev {
public:
    // `file` is the document's file, for reading a JPEG's bytes in one go; `buffer` holds them.
    ScaledJpegOutputDev(QFile *file, QByteArray *buffer, SplashColorPtr paper)
        : SplashOutputDev(splashModeXBGR8, 4, false, paper, true), _file(file), _buffer(buffer)
    {
    }

    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap,
                   bool interpolate, const int *maskColors, bool inlineImg) override
    {
        if (!inlineImg && !maskColors && plainJpeg(str, colorMap)) {
            const double *ctm = state->getCTM();
            const QSize drawn(int(std::ceil(std::hypot(ctm[0], ctm[1]))), int(std::ceil(std::hypot(ctm[2], ctm[3]))));
            if (drawn.width() < width || drawn.height() < height) {
                const QByteArray packed = decodeScaled(str, drawn, colorMap->getNumPixelComps());
                if (!packed.isEmpty()) {
                    MemStream samples(packed.constData(), 0, packed.size(), Object(objNull));
                    SplashOutputDev::drawImage(state, ref, &samples, _width, _height, colorMap, interpolate, nullptr,
                                               false);
                    return;
                }
            }
        }
        SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
    }

private:
    // The picture's samples, row after row without padding; empty when it cannot be decoded so.
    QByteArray decodeScaled(Stream *str, QSize drawn, int components)
    {
        Stream *raw = str->getNextStream();
        if (!raw || !readRaw(raw))
            return {};
        const QImage image = decodeJpegScaled(*_buffer, drawn);
        const int imageComponents = image.format() == QImage::Format_Grayscale8 ? 1 : 3;
        if (image.isNull() || imageComponents != components)
            return {};
        _width = image.width();
        _height = image.height();
        const qsizetype row = qsizetype(_width) * components;
        QByteArray packed(row * _height, Qt::Uninitialized);
        for (int y = 0; y < _height; ++y)
            std::copy_n(image.constScanLine(y), row, packed.data() + row * y);
        return packed;
    }

    // The bytes under the JPEG filter into the buffer: one read from the file where they lie
    // there as they are (Poppler would read them 256 bytes at a time), else through Poppler
    // (decrypted, or unpacked from another filter).
    bool readRaw(Stream *raw)
    {
        if (raw->getKind() == strFile) {
            auto *base = static_cast<BaseStream *>(raw);
            const Goffset start = base->getStart();
            const Goffset length = base->getLength();
            if (start >= 0 && length > 0 && start + length <= _file->size() && _file->seek(start)) {
                _buffer->resize(qsizetype(length));
                return _file->read(_buffer->data(), length) == length;
            }
        }
        std::string bytes;
        raw->fillString(bytes);
        raw->close();
        *_buffer = QByteArray(bytes.data(), qsizetype(bytes.size()));
        return !_buffer->isEmpty();
    }

    QFile *_file;
    QByteArray *_buffer;
    int _width = 0;
    int _height = 0;
};

} // namespace

QImage decodeJpegScaled(const QByteArray &data, QSize atLeast)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.output_message = jpegQuiet;
    // Only plain values between setjmp and longjmp: nothing with a destructor is skipped.
    unsigned char *volatile pixels = nullptr;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) {
        info.out_color_space = JCS_RGB;
    } else if (info.num_components == 3 && info.jpeg_color_space == JCS_RGB) {
        info.out_color_space = JCS_RGB;
    } else if (info.num_components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
    } else {
        jpeg_destroy_decompress(&info);
        return {};
    }
    // The smallest M/8 at which the picture still covers the size it is drawn at.
    const auto scaled = [](unsigned full, int m) { return int((qint64(full) * m + 7) / 8); };
    int m = 1;
    while (m < 8
           && (scaled(info.image_width, m) < atLeast.width() || scaled(info.image_height, m) < atLeast.height()))
        ++m;
    info.scale_num = unsigned(m);
    info.scale_denom = 8;
    if (m < 8) {
        // Splash shrinks the picture further onto the page: the faster IDCT and plain chroma
        // upsampling cost nothing visible there.
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&info);
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const int components = info.output_components;
    const qsizetype stride = (qsizetype(width) * components + 3) & ~qsizetype(3);
    pixels = static_cast<unsigned char *>(std::malloc(size_t(stride) * size_t(height)));
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + stride * qsizetype(info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    unsigned char *owned = pixels;
    return QImage(owned, width, height, stride, components == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8,
                  std::free, owned);
}

ScanPageRenderer::ScanPageRenderer(std::unique_ptr<PDFDoc> document, const QString &filePath)
    : _document(std::move(document)), _file(filePath)
{
}

ScanPageRenderer::~ScanPageRenderer() = default;

std::unique_ptr<ScanPageRenderer> ScanPageRenderer::open(const QString &filePath)
{
    ensureGlobals();
    auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(filePath.toLocal8Bit().toStdString()));
    if (!document->isOk() || document->getNumPages() <= 0)
        return nullptr;
    return std::unique_ptr<ScanPageRenderer>(new ScanPageRenderer(std::move(document), filePath));
}

bool ScanPageRenderer::isScan(int pageIndex)
{
    ensureGlobals();
    if (pageIndex < 0 || pageIndex >= _document->getNumPages())
        return false;
    Page *page = _document->getPage(pageIndex + 1);
    Dict *resources = page ? page->getResourceDict() : nullptr;
    if (!resources)
        return false;
    const Object images = resources->lookup("XObject");
    if (!images.isDict())
        return false;
    for (int i = 0; i < images.dictGetLength(); ++i) {
        const Object image = images.dictGetVal(i);
        if (!image.isStream())
            continue;
        Dict *dict = image.streamGetDict();
        if (!dict->lookup("Subtype").isName("Image"))
            continue;
        const Object width = dict->lookup("Width");
        const Object height = dict->lookup("Height");
        if (!width.isInt() || !height.isInt() || double(width.getInt()) * height.getInt() < 1e6)
            continue;
        Object filter = dict->lookup("Filter");
        if (filter.isArray() && filter.arrayGetLength() > 0)
            filter = filter.arrayGet(filter.arrayGetLength() - 1);
        if (filter.isName("DCTDecode") || filter.isName("JPXDecode") || filter.isName("CCITTFaxDecode")
            || filter.isName("JBIG2Decode"))
            return true;
    }
    return false;
}

QImage ScanPageRenderer::render(int pageIndex, QSize pixelSize, QSize visible)
{
    ensureGlobals();
    if (pageIndex < 0 || pageIndex >= _document->getNumPages() || pixelSize.isEmpty() || visible.isEmpty())
        return {};
    Page *page = _document->getPage(pageIndex + 1);
    if (!page)
        return {};
    double width = page->getCropWidth();
    double height = page->getCropHeight();
    if (page->getRotate() % 180 != 0)
        std::swap(width, height);
    if (!(width > 0) || !(height > 0))
        return {};
    SplashColor paper;
    paper[0] = paper[1] = paper[2] = 255;
    paper[3] = 255;
    if (!_file.isOpen())
        _file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    ScaledJpegOutputDev output(&_file, &_jpegBytes, paper);
    output.setFontAntialias(true);
    output.setVectorAntialias(true);
    output.setFreeTypeHinting(false, false);
    output.startDoc(_document.get());
    // The resolution that makes the whole page exactly pixelSize.
    _document->displayPageSlice(&output, pageIndex + 1, 72.0 * pixelSize.width() / width,
                                72.0 * pixelSize.height() / height, 0, false, true, false, 0, 0, visible.width(),
                                visible.height());
    SplashBitmap *bitmap = output.getBitmap();
    if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0)
        return {};
    QImage image(bitmap->getWidth(), bitmap->getHeight(), QImage::Format_RGB32);
    const SplashColorConstPtr data = bitmap->getDataPtr();
    for (int y = 0; y < image.height(); ++y) {
        const auto *in = reinterpret_cast<const quint32 *>(data + qsizetype(y) * bitmap->getRowSize());
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        // Splash leaves the fourth byte of its XBGR pixels as it likes; Qt's RGB32 wants it opaque.
        for (int x = 0; x < image.width(); ++x)
            out[x] = in[x] | 0xff000000u;
    }
    return image;
}
