#include "support/test_support.h"

#include "utils/json_io.h"

class TestJsonIo : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QCOMPARE(QString::fromStdString(JsonIo::formatDouble(3.0)), QStringLiteral("3.0")); }
};

ZV_TEST_MAIN(TestJsonIo)
#include "test_json_io.moc"
