/*
 * Answers HTTP Basic and Digest challenges for one server. A 401 goes to takeChallenge, which
 * parses the headers, picks a scheme and stores it with the Digest parameters; authorizationFor
 * then builds header values from that state for later requests. The mutex guards the chosen scheme
 * and the Digest state, including the nonce counter, while the server and credentials are const
 * and read without it.
 */
#include "platform/http_auth.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace {

int portOf(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "a\"b" -> a"b; the quotes of a Digest parameter written back.
QByteArray quoted(const QByteArray &value)
{
    QByteArray out = value;
    // Backslashes must be doubled first; done second, this would also double the ones added in
    // front of quotes.
    out.replace('\\', "\\\\");
    out.replace('"', "\\\"");
    return '"' + out + '"';
}

} // namespace

QByteArray HttpAuth::Challenge::param(const QByteArray &name) const
{
    // The first parameter of that name wins. The comparison is exact, so callers pass lower-case
    // names, and an empty result means either absent or empty.
    for (const auto &[key, value] : params)
        if (key == name)
            return value;
    return {};
}

HttpAuth::HttpAuth(const QUrl &server, QString user, QString password)
    : _server(server), _user(std::move(user)), _password(std::move(password))
{
}

bool HttpAuth::sameOrigin(const QUrl &a, const QUrl &b)
{
    // Two URLs without a host never match, so credentials built for an empty server URL are not
    // sent anywhere.
    return !a.host().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

bool HttpAuth::isOwnServer(const QUrl &url) const
{
    return sameOrigin(url, _server);
}

HttpAuth::Scheme HttpAuth::scheme() const
{
    QMutexLocker lock(&_mutex);
    return _scheme;
}

QByteArray HttpAuth::requestTarget(const QUrl &url)
{
    // The form QtNetwork puts on the request line.
    QUrl copy = url;
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded
        | QUrl::RemoveScheme | QUrl::RemoveAuthority;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

// Splits on what follows each token: with '=' after it, it is a parameter, otherwise the scheme of
// a new challenge. For example, Digest realm="a, b", qop=auth, Basic realm=x gives digest with
// realm "a, b" and qop "auth", then basic with realm "x". The comma inside the quotes does not
// split because quoted values are consumed whole.
QList<HttpAuth::Challenge> HttpAuth::parseChallenges(const QList<QByteArray> &values)
{
    QList<Challenge> challenges;
    for (const QByteArray &value : values) {
        const qsizetype n = value.size();
        qsizetype i = 0;
        // Reset for each header value, so parameters at the start of one line are dropped rather
        // than added to the challenge of the line before.
        bool inChallenge = false;
        while (i < n) {
            while (i < n && (isSpace(value[i]) || value[i] == ','))
                ++i;
            const qsizetype start = i;
            while (i < n && !isSpace(value[i]) && value[i] != ',' && value[i] != '=')
                ++i;
            const QByteArray token = value.mid(start, i - start).toLower();
            // The token is empty at the end of the value or at a stray '='. Stepping over that
            // character keeps the loop from standing still.
            if (token.isEmpty()) {
                ++i;
                continue;
            }
            // Looks past spaces with j and leaves i alone, so "realm = x" is still read as a
            // parameter.
            qsizetype j = i;
            while (j < n && isSpace(value[j]))
                ++j;
            if (j < n && value[j] == '=') {
                // name=value (a token or a quoted string) of the current challenge.
                i = j + 1;
                while (i < n && isSpace(value[i]))
                    ++i;
                QByteArray param;
                if (i < n && value[i] == '"') {
                    ++i;
                    while (i < n && value[i] != '"') {
                        // Skipping the backslash takes the next character literally, so an escaped
                        // quote does not end the value.
                        if (value[i] == '\\' && i + 1 < n)
                            ++i;
                        param += value[i++];
                    }
                    // For an unterminated string this moves i to n + 1, which still ends the outer
                    // loop.
                    ++i; // the closing quote
                } else {
                    const qsizetype from = i;
                    // Stops at a comma or space but not at '=', so an unquoted value such as ab==
                    // stays whole.
                    while (i < n && value[i] != ',' && !isSpace(value[i]))
                        ++i;
                    param = value.mid(from, i - from);
                }
                if (inChallenge)
                    challenges.last().params.append({token, param});
            } else {
                challenges.append(Challenge{token, {}});
                inChallenge = true;
            }
        }
    }
    return challenges;
}

// Builds the result in a local copy and assigns it to into at the end, so a rejected challenge
// leaves the caller's value untouched.
bool HttpAuth::readDigest(const Challenge &challenge, Digest &into)
{
    const QByteArray algorithm = challenge.param("algorithm");
    const QByteArray lower = algorithm.toLower();
    Digest d;
    if (lower.isEmpty() || lower == "md5") {
    } else if (lower == "md5-sess") {
        d.session = true;
    } else if (lower == "sha-256") {
        d.sha256 = true;
    } else if (lower == "sha-256-sess") {
        d.sha256 = true;
        d.session = true;
    } else {
        return false;
    }
    // Keeps the server's spelling, since the answer sends this text back; the lower-case copy
    // serves the comparisons.
    d.algorithm = algorithm;
    d.realm = challenge.param("realm");
    d.nonce = challenge.param("nonce");
    d.opaque = challenge.param("opaque");
    // The qop parameter may list several values: "auth-int, auth" is accepted because one of them
    // is auth. With no qop at all, _digestAnswer uses the shorter hash without nc and cnonce.
    const QList<QByteArray> qops = challenge.param("qop").split(',');
    for (const QByteArray &qop : qops)
        if (qop.trimmed().toLower() == "auth")
            d.qopAuth = true;
    // A qop list without "auth" (only auth-int) is not one we answer.
    if (!d.qopAuth && !challenge.param("qop").isEmpty())
        return false;
    if (d.nonce.isEmpty())
        return false;
    into = d;
    return true;
}

bool HttpAuth::takeChallenge(const QList<QByteArray> &values, bool sentAuthorization)
{
    if (!hasCredentials())
        return false;
    const QList<Challenge> challenges = parseChallenges(values);
    std::optional<Digest> digest;
    bool stale = false;
    bool basic = false;
    for (const Challenge &c : challenges) {
        // The first Digest challenge that readDigest accepts wins. One with an unknown algorithm
        // leaves digest empty, so a later one can still be taken, and stale is read from the same
        // challenge as the nonce.
        if (c.scheme == "digest" && !digest) {
            Digest d;
            if (readDigest(c, d)) {
                digest = d;
                stale = c.param("stale").toLower() == "true";
            }
        } else if (c.scheme == "basic") {
            basic = true;
        }
    }

    // Parsing uses only local data, so the lock is taken just for reading and changing the shared
    // scheme and Digest state.
    QMutexLocker lock(&_mutex);
    if (sentAuthorization) {
        // Only a nonce the server calls stale is worth another try; anything else refused
        // the credentials themselves.
        if (_scheme == Scheme::digest && digest && stale) {
            // The copy comes with nc at 0, so the first answer to the new nonce counts from 1
            // again.
            _digest = *digest;
            return true;
        }
        return false;
    }
    // Digest keeps the password off the wire: take it whenever the server offers it.
    if (digest) {
        _scheme = Scheme::digest;
        _digest = *digest;
        return true;
    }
    if (basic) {
        _scheme = Scheme::basic;
        return true;
    }
    return false;
}

std::optional<QByteArray> HttpAuth::authorizationFor(const QByteArray &method, const QUrl &url)
{
    if (!hasCredentials() || !isOwnServer(url))
        return std::nullopt;
    QMutexLocker lock(&_mutex);
    switch (_scheme) {
    case Scheme::none:
        return std::nullopt;
    case Scheme::basic:
        return QByteArrayLiteral("Basic ") + (_user + QLatin1Char(':') + _password).toUtf8().toBase64();
    case Scheme::digest:
        return _digestAnswer(method, url);
    }
    return std::nullopt;
}

// Runs with _mutex already held by authorizationFor, which it needs because it advances
// _digest.nc. QMutex is not recursive by default, so locking here again would deadlock.
QByteArray HttpAuth::_digestAnswer(const QByteArray &method, const QUrl &url)
{
    const QCryptographicHash::Algorithm algorithm =
        _digest.sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    const auto hash = [algorithm](const QByteArray &text) {
        return QCryptographicHash::hash(text, algorithm).toHex();
    };
    const QByteArray user = _user.toUtf8();
    const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // Each answer under one nonce gets its own count as eight hex digits: the first is 00000001,
    // the tenth 0000000a.
    const QByteArray nc = QByteArray::number(++_digest.nc, 16).rightJustified(8, '0');
    const QByteArray uri = requestTarget(url);

    // The user name, realm and password are hashed in their raw form; quoted() applies only to the
    // header text below.
    QByteArray ha1 = hash(user + ':' + _digest.realm + ':' + _password.toUtf8());
    // The -sess variants hash the first result again with the nonce and this answer's cnonce, so
    // the value differs for every request.
    if (_digest.session)
        ha1 = hash(ha1 + ':' + _digest.nonce + ':' + cnonce);
    const QByteArray ha2 = hash(method + ':' + uri);
    const QByteArray response = _digest.qopAuth
        ? hash(ha1 + ':' + _digest.nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
        : hash(ha1 + ':' + _digest.nonce + ':' + ha2);

    QByteArray answer = "Digest username=" + quoted(user) + ", realm=" + quoted(_digest.realm)
        + ", nonce=" + quoted(_digest.nonce) + ", uri=" + quoted(uri) + ", response=" + quoted(response);
    if (!_digest.algorithm.isEmpty())
        answer += ", algorithm=" + _digest.algorithm;
    if (!_digest.opaque.isEmpty())
        answer += ", opaque=" + quoted(_digest.opaque);
    if (_digest.qopAuth)
        answer += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    return answer;
}
