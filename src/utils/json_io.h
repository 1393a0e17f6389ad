#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

// Insertion-ordered, so files keep the key order in which the program builds them.
using Json = nlohmann::ordered_json;

// The one JSON writer and reader of every file the program writes: UTF-8, two spaces per
// level, one key or element per line, "key": value, no final newline; real numbers in the
// shortest form that reads back exactly, always with a decimal point or an exponent.
class JsonIo {
public:
    static QByteArray encode(const Json &value);
    // Shortest round-trip text of a real number (ECMAScript exponent rule, ".0" on integers).
    static std::string formatDouble(double value);

    // Parses UTF-8 JSON; integers written without a decimal point stay integers.
    // Throws AppError("FormatException", ...) on malformed input.
    static Json decode(const QByteArray &bytes);

    // Writes atomically: a failed write never leaves a partial file under the name.
    static void writeFile(const QString &path, const Json &value);
    static Json readFile(const QString &path);
};
