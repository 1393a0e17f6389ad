#include "utils/json_io.h"

#include "utils/app_error.h"

#include <QFile>
#include <QSaveFile>

#include <charconv>
#include <cmath>
#include <string>

namespace {

void appendEscaped(std::string &out, const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void appendValue(std::string &out, const Json &v, int depth)
{
    const std::string indent(size_t(depth + 1) * 2, ' ');
    const std::string closing(size_t(depth) * 2, ' ');
    switch (v.type()) {
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            appendEscaped(out, it.key());
            out += ": ";
            appendValue(out, it.value(), depth + 1);
        }
        out += '\n';
        out += closing;
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto &e : v) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            appendValue(out, e, depth + 1);
        }
        out += '\n';
        out += closing;
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendEscaped(out, v.get_ref<const std::string &>());
        return;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        out += JsonIo::formatDouble(v.get<double>());
        return;
    case Json::value_t::binary:
        throw AppError(ErrorKind::jsonUnsupported,
                       QStringLiteral("binary values cannot be written as JSON"));
    }
}

} // namespace

std::string JsonIo::formatDouble(double value)
{
    if (!std::isfinite(value))
        throw AppError(ErrorKind::jsonUnsupported,
                       QStringLiteral("%1 cannot be written as JSON").arg(value));
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    std::string sign;
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    // Shortest digits that read back exactly, as d.ddde±x.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    const int k = int(digits.size());
    const int n = exp10 + 1; // value = 0.digits * 10^n

    std::string out;
    if (k <= n && n <= 21) {
        out = digits + std::string(size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        out = "0." + std::string(size_t(-n), '0') + digits;
    } else {
        const int e = n - 1;
        out = digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += e < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(e));
    }
    return sign + out;
}

QByteArray JsonIo::encode(const Json &value)
{
    std::string out;
    appendValue(out, value, 0);
    return QByteArray::fromStdString(out);
}

Json JsonIo::decode(const QByteArray &bytes)
{
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception &e) {
        throw AppError(ErrorKind::format, QString::fromUtf8(e.what()));
    }
}

void JsonIo::writeFile(const QString &path, const Json &value)
{
    const QByteArray bytes = encode(value);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString()));
}

Json JsonIo::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString()));
    return decode(file.readAll());
}
