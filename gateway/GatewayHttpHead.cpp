/*
 * Reads the head of an HTTP/1.x request from the bytes received so far. The request line is
 * checked first, then header lines up to an empty line, and the outcome is Complete, Incomplete or
 * Bad. Nothing is carried over between calls, so after Incomplete the caller passes the whole
 * buffer again from its start, with more bytes added. A rule that is broken ends the reading at
 * once with the status and reason for the answer. On success the object holds copies of method,
 * path, query and headers, and the length of the head.
 */
#include "gateway/GatewayHttpHead.h"

#include <cctype>

namespace {

constexpr int BadRequest = 400;
constexpr int ExpectationFailed = 417;
constexpr int PayloadTooLarge = 413;
constexpr int HeaderFieldsTooLarge = 431;
constexpr int NotImplemented = 501;
constexpr int VersionNotSupported = 505;

constexpr QByteArrayView Http11 = "HTTP/1.1";
constexpr QByteArrayView Http10 = "HTTP/1.0";
constexpr QByteArrayView HttpPrefix = "HTTP/";

// RFC 9110 tchar.
bool isTokenChar(char c) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative.
    const uchar u = uchar(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
        return true;
    }
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (!isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

// Field values: visible characters, obs-text, space and tab; no other control character.
bool isFieldValue(QByteArrayView text) {
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up pass as obs-text; as negative chars they would fall
        // below 0x20.
        const uchar u = uchar(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            return false;
        }
    }
    return true;
}

// A request target in origin form: visible ASCII only.
bool isTarget(QByteArrayView text) {
    if (text.isEmpty() || text.front() != '/') {
        return false;
    }
    for (const char c : text) {
        const uchar u = uchar(c);
        // Space is excluded as well, being the separator of the request line.
        if (u <= 0x20 || u >= 0x7f) {
            return false;
        }
    }
    return true;
}

// Only the view shrinks; the bytes are not copied and must outlive the result.
QByteArrayView trimmedOws(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) {
        text.chop(1);
    }
    return text;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b) {
    // fromRawData() wraps the bytes without copying them; the temporary lives only for this
    // comparison.
    return a.size() == b.size() &&
           QByteArray::fromRawData(a.data(), a.size()).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

GatewayHttpHead& GatewayHttpHead::refuse(int status, const QString& reason) {
    m_state = State::Bad;
    m_status = status;
    m_reason = reason;
    // After a refusal it is unknown where the next request would begin, so the connection cannot
    // be used again.
    m_close = true;
    return *this;
}

GatewayHttpHead GatewayHttpHead::parse(QByteArrayView bytes) {
    GatewayHttpHead head;
    // Positions count from the start of the buffer, so skipped line ends are part of the head's
    // size. At most four bytes are skipped, two CRLFs; a further empty line is read as the request
    // line and refused.
    qsizetype at = 0;
    // An empty line or two before a request is tolerated (a client ending the previous body
    // with CRLF).
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n') && at < 4) {
        ++at;
    }
    bool requestLine = true;
    for (;;) {
        const qsizetype lf = bytes.indexOf('\n', at);
        // The request line may use up the allowance of the whole head; header lines have a limit
        // of their own.
        const qsizetype limit = requestLine ? MaxHeadBytes : MaxHeaderLineBytes;
        if (lf < 0) {
            // The limits also apply to a line that has not ended yet, otherwise a sender that
            // never sends LF would keep the buffer growing.
            if (bytes.size() > MaxHeadBytes) {
                return head.refuse(PayloadTooLarge,
                                   QStringLiteral("request head over %1 bytes").arg(MaxHeadBytes));
            }
            if (bytes.size() - at > limit) {
                return head.refuse(HeaderFieldsTooLarge,
                                   QStringLiteral("header line over %1 bytes").arg(limit));
            }
            return head; // Incomplete
        }
        // The end of this line is measured, not the buffer, since body bytes may already follow
        // the head.
        if (lf + 1 > MaxHeadBytes) {
            return head.refuse(PayloadTooLarge,
                               QStringLiteral("request head over %1 bytes").arg(MaxHeadBytes));
        }
        // A line may end in CRLF or in LF alone; one CR before the LF is dropped.
        QByteArrayView line = bytes.sliced(at, lf - at);
        if (!line.isEmpty() && line.back() == '\r') {
            line.chop(1);
        }
        if (line.size() > limit) {
            return head.refuse(HeaderFieldsTooLarge,
                               QStringLiteral("header line over %1 bytes").arg(limit));
        }
        // A CR left inside the line is refused because another reader could take it for a line end
        // and see different headers.
        if (line.contains('\r')) {
            return head.refuse(BadRequest, QStringLiteral("a bare CR in the request head"));
        }
        at = lf + 1;
        if (requestLine) {
            if (!head.readRequestLine(line)) {
                return head;
            }
            requestLine = false;
            continue;
        }
        // The empty line ends the head. It must be caught before readHeader(), which looks at the
        // first character without checking that there is one.
        if (line.isEmpty()) {
            break;
        }
        if (!head.readHeader(line)) {
            return head;
        }
    }
    // Counts the final empty line too, so the body starts at exactly this offset.
    head.m_headBytes = at;
    // HTTP/1.0 closes unless keep-alive was asked for, HTTP/1.1 stays open unless close was. With
    // both options given, close wins.
    if (head.m_http10) {
        head.m_close = head.m_close || !head.m_keepAlive;
    }
    head.m_state = State::Complete;
    return head;
}

bool GatewayHttpHead::readRequestLine(QByteArrayView line) {
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    // Exactly two spaces are allowed, neither of them first: in "GET  / HTTP/1.1" the spaces at 3
    // and 4 are followed by a third, so it is refused.
    if (first <= 0 || second < 0 || line.indexOf(' ', second + 1) >= 0) {
        refuse(BadRequest, QStringLiteral("request line not \"METHOD TARGET HTTP/1.x\""));
        return false;
    }
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, second - first - 1);
    const QByteArrayView version = line.sliced(second + 1);
    if (!isToken(method)) {
        refuse(BadRequest, QStringLiteral("method not a token"));
        return false;
    }
    if (version == Http10) {
        m_http10 = true;
    } else if (version != Http11) {
        // "HTTP/2.0" is well formed and gets 505; "HTTP/2" and "http/1.1" get 400. The size test
        // comes before the indexing, which reads up to position 7.
        if (version.startsWith(HttpPrefix) && version.size() == Http11.size() &&
            std::isdigit(uchar(version[5])) && version[6] == '.' &&
            std::isdigit(uchar(version[7]))) {
            refuse(VersionNotSupported, QStringLiteral("only HTTP/1.0 and HTTP/1.1"));
        } else {
            refuse(BadRequest, QStringLiteral("not an HTTP version"));
        }
        return false;
    }
    if (!isTarget(target)) {
        refuse(BadRequest, QStringLiteral("request target not a path"));
        return false;
    }
    // Methods are case-sensitive, so "get" becomes Other. Other is no error here; the caller
    // decides what to answer.
    m_method = method == "GET" ? Method::Get : method == "POST" ? Method::Post : Method::Other;
    // The first question mark divides: "/dlr?a=1?b" has the path "/dlr" and the query "a=1?b".
    // Both stay percent-encoded as received.
    const qsizetype question = target.indexOf('?');
    m_path = (question < 0 ? target : target.first(question)).toByteArray();
    m_query = question < 0 ? QByteArray() : target.sliced(question + 1).toByteArray();
    return true;
}

bool GatewayHttpHead::readHeader(QByteArrayView line) {
    if (line.front() == ' ' || line.front() == '\t') {
        refuse(BadRequest, QStringLiteral("a folded header line"));
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    // A space is no token character, so "Host : x" is refused along with an empty name.
    if (colon <= 0 || !isToken(line.first(colon))) {
        refuse(BadRequest, QStringLiteral("a header line without a name"));
        return false;
    }
    const QByteArrayView name = line.first(colon);
    const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
    if (!isFieldValue(value)) {
        refuse(BadRequest, QStringLiteral("a control character in a header"));
        return false;
    }
    if (m_headers.size() >= MaxHeaders) {
        refuse(HeaderFieldsTooLarge, QStringLiteral("more than %1 headers").arg(MaxHeaders));
        return false;
    }
    if (equalsIgnoringCase(name, "content-length")) {
        // The loop below has no overflow test: the cap on digits bounds the number. A cap above 18
        // would admit values that do not fit qint64.
        if (value.isEmpty() || value.size() > MaxContentLengthDigits) {
            refuse(BadRequest, QStringLiteral("Content-Length not a number"));
            return false;
        }
        qint64 length = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') {
                refuse(BadRequest, QStringLiteral("Content-Length not a number"));
                return false;
            }
            length = length * 10 + (c - '0');
        }
        // A repeated header is accepted when the numbers agree, so "10" and "010" pass together;
        // differing lengths would leave the end of the body undecided.
        if (m_haveContentLength && length != m_contentLength) {
            refuse(BadRequest, QStringLiteral("two different Content-Length"));
            return false;
        }
        m_haveContentLength = true;
        m_contentLength = length;
    } else if (equalsIgnoringCase(name, "transfer-encoding")) {
        // Refused whatever its value, which leaves Content-Length as the only header that gives a
        // body's length.
        refuse(NotImplemented, QStringLiteral("no transfer coding is taken"));
        return false;
    } else if (equalsIgnoringCase(name, "connection")) {
        // The value is a comma-separated list; options other than these two are ignored here.
        for (const QByteArray& option : value.toByteArray().split(',')) {
            const QByteArrayView token = trimmedOws(option);
            if (equalsIgnoringCase(token, "close")) {
                m_close = true;
            } else if (equalsIgnoringCase(token, "keep-alive")) {
                m_keepAlive = true;
            }
        }
    } else if (equalsIgnoringCase(name, "expect")) {
        if (!equalsIgnoringCase(value, "100-continue")) {
            refuse(ExpectationFailed, QStringLiteral("only \"Expect: 100-continue\""));
            return false;
        }
        // Only noted; the interim answer is not sent from here.
        m_expectContinue = true;
    }
    // Headers interpreted above are stored too, with the name's case as received, and repeated
    // ones stay separate entries.
    m_headers.append({name.toByteArray(), value.toByteArray()});
    return true;
}

// Covers more statuses than the parser itself sets, such as 404 and 503; an unlisted one still
// gets a non-empty phrase.
QByteArray GatewayHttpHead::statusPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}
