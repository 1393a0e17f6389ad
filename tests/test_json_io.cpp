/*
 * Pins down how JsonIo writes and reads JSON, down to the byte. Numbers are written and decoded
 * again to show that reals stay reals and keep their exact value, and whole documents are compared
 * with the expected text. The file tests work in a temporary folder, where a failed write must
 * leave the earlier file as it was. Errors are expected as AppError.
 */
#include "support/test_support.h"

#include "utils/app_error.h"
#include "utils/json_io.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

class TestJsonIo : public QObject {
    Q_OBJECT
private slots:
    void realNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // An integral real keeps its ".0". Without it the text would read back as an integer and
        // lose its type.
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("integral") << 3.0 << "3.0";
        QTest::newRow("negative integral") << -42.0 << "-42.0";
        QTest::newRow("fraction") << 1.5 << "1.5";
        // The fewest digits that read back to the same double: 17 digits would give
        // 0.10000000000000001.
        QTest::newRow("shortest, not 17 digits") << 0.1 << "0.1";
        QTest::newRow("sum with rounding noise") << (0.1 + 0.2) << "0.30000000000000004";
        // The last power of ten below one in plain decimals; the next row, 1e-7, already takes an
        // exponent.
        QTest::newRow("small, still decimal") << 0.000001 << "0.000001";
        QTest::newRow("smaller, exponent") << 1e-7 << "1e-7";
        QTest::newRow("exponent with digits") << 1.25e-7 << "1.25e-7";
        QTest::newRow("large integral, decimal") << 1e20 << "100000000000000000000.0";
        // From here on the text has an exponent with its plus sign. It needs no ".0", since an
        // exponent already marks a real number.
        QTest::newRow("1e21 switches to exponent") << 1e21 << "1e+21";
        QTest::newRow("large with digits") << 1.5e300 << "1.5e+300";
        QTest::newRow("seconds") << 12.345 << "12.345";
        QTest::newRow("max double") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
        QTest::newRow("min subnormal") << std::numeric_limits<double>::denorm_min() << "5e-324";
    }
    void realNumbers()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        const std::string written = JsonIo::formatDouble(value);
        QCOMPARE(QString::fromStdString(written), text);
        // Reads back exactly, and as a real number.
        const Json back = JsonIo::decode(QByteArray::fromStdString(written));
        QVERIFY(back.is_number_float());
        const double read = back.get<double>();
        // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
        QCOMPARE(std::signbit(read), std::signbit(value));
        QVERIFY(read == value);
    }

    void nonFiniteNumbersAreRefused()
    {
        // JSON has no way to write NaN or infinity, so encoding throws instead of storing
        // something else in their place.
        for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            Json doc = Json::object();
            doc["x"] = bad;
            QVERIFY_THROWS_EXCEPTION(AppError, JsonIo::encode(doc));
        }
    }

    void layout()
    {
        // Keys are expected in the order they are set here, not sorted by name.
        Json doc = Json::object();
        doc["version"] = 1;
        doc["title"] = "小猫 \"Story\"\n";
        doc["duration"] = 12.0;
        doc["pages"] = Json::array({Json::object({{"page", 1}, {"startMs", 0}}),
                                    Json::object({{"page", 2}, {"startMs", 1500}})});
        doc["empty"] = Json::array();
        doc["none"] = Json::object();
        doc["flag"] = true;
        doc["nothing"] = nullptr;
        const QByteArray expected =
            "{\n"
            "  \"version\": 1,\n"
            "  \"title\": \"小猫 \\\"Story\\\"\\n\",\n"
            "  \"duration\": 12.0,\n"
            "  \"pages\": [\n"
            "    {\n"
            "      \"page\": 1,\n"
            "      \"startMs\": 0\n"
            "    },\n"
            "    {\n"
            "      \"page\": 2,\n"
            "      \"startMs\": 1500\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"flag\": true,\n"
            "  \"nothing\": null\n"
            "}";
        QCOMPARE(JsonIo::encode(doc), expected);
        QVERIFY(!JsonIo::encode(doc).endsWith('\n'));
        // The kind of number is kept per element: 1.0 stays real and 2 stays an integer.
        QCOMPARE(JsonIo::encode(Json::array({1.0, 2, 0.5})), QByteArray("[\n  1.0,\n  2,\n  0.5\n]"));
        QCOMPARE(JsonIo::encode(Json("\x01\t")), QByteArray("\"\\u0001\\t\""));
    }

    void readingTellsIntegersFromReals()
    {
        // The spelling decides, not the value: 1e2 equals 100 but is real because of its exponent.
        const Json doc = JsonIo::decode("{\"a\": 3, \"b\": 3.0, \"c\": 1e2, \"d\": -7}");
        QVERIFY(doc["a"].is_number_integer());
        QVERIFY(doc["b"].is_number_float());
        QVERIFY(doc["c"].is_number_float());
        QVERIFY(doc["d"].is_number_integer());
        // Key order is kept as written.
        QCOMPARE(QString::fromStdString(doc.begin().key()), QStringLiteral("a"));
    }

    void malformedInputIsAClearError()
    {
        try {
            // The text breaks off where a value should follow.
            JsonIo::decode("{\"a\": ");
            QFAIL("no error");
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("FormatException"));
        }
    }

    void writeFileIsAtomic()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.json"));
        // A good file must be there first, since the failing write below is judged by what it
        // leaves behind.
        JsonIo::writeFile(path, Json::object({{"a", 1}}));
        QCOMPARE(JsonIo::readFile(path)["a"].get<int>(), 1);
        // A document that cannot be written leaves the old file untouched and no stray file.
        Json bad = Json::object({{"a", std::nan("")}});
        QVERIFY_THROWS_EXCEPTION(AppError, JsonIo::writeFile(path, bad));
        QCOMPARE(JsonIo::readFile(path)["a"].get<int>(), 1);
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // would show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.json")});
        // A missing folder is an error, not a crash.
        QVERIFY_THROWS_EXCEPTION(AppError, JsonIo::writeFile(dir.filePath(QStringLiteral("no/such/x.json")), Json(1)));
    }
};

ZV_TEST_MAIN(TestJsonIo)
#include "test_json_io.moc"
