/*
 * Reads the validity dates out of a PEM certificate and words a warning about them.
 * certificateDates cuts out the first certificate block, decodes it to DER bytes and steps through
 * the nested elements with next until it reaches the validity pair, which timeOf turns into
 * seconds since 1970. certificateWarning compares such dates with the time its caller passes and
 * prints them through utcText. Only the structure on the way to the dates is looked at; signature
 * and names are not verified.
 */
#include "httpkit/certificate_dates.h"

#include <cstdio>
#include <vector>

namespace vesk::httpkit {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with line breaks and blanks between the characters; nullopt on
// any other character.
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text) {
    std::vector<unsigned char> out;
    // The low count bits of bits are still to be written, at most 6 between characters. For "TW"
    // (19, 22) the 12 bits 010011010110 give the byte 0x4D and leave 0110.
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        // Padding ends the data: leftover bits are dropped and the rest of the text is not read.
        if (c == '=') break;
        const int v = base64Value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    return out;
}

// A DER element: its tag and its contents.
struct Element {
    unsigned char tag = 0;
    std::basic_string_view<unsigned char> contents;
};

// The element at the start of `in`, which moves past it; nullopt when it
// does not fit.
std::optional<Element> next(std::basic_string_view<unsigned char>& in) {
    if (in.size() < 2) return std::nullopt;
    Element e;
    e.tag = in[0];
    std::size_t length = in[1];
    std::size_t header = 2;
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow, high byte first. 82 03 10 gives length 784 and a header of 4.
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7f;
        // A count of 0 is the indefinite form, which DER does not allow; at most 4 bytes keep the
        // length within 32 bits.
        if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | in[2 + i];
        header += bytes;
    }
    // Subtracted rather than added, as header + length could wrap where size_t has 32 bits; header
    // is known to fit by now.
    if (in.size() - header < length) return std::nullopt;
    e.contents = in.substr(header, length);
    in.remove_prefix(header + length);
    return e;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Months count from March = 0, and (153 * month + 2) / 5 is the days before one: 0, 31, 61 for
    // March, April, May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + std::int64_t(doe) - 719468;
}

// UTCTime (YYMMDDHHMMSSZ) or GeneralizedTime (YYYYMMDDHHMMSSZ).
std::optional<std::int64_t> timeOf(const Element& e) {
    std::string_view t(reinterpret_cast<const char*>(e.contents.data()), e.contents.size());
    const std::size_t yearDigits = e.tag == 0x17 ? 2 : e.tag == 0x18 ? 4 : 0;
    // Eleven is the ten digits from month to second plus the "Z"; times with a fraction or a zone
    // offset are refused.
    if (yearDigits == 0 || t.size() != yearDigits + 11 || t.back() != 'Z') return std::nullopt;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    auto number = [&t](std::size_t at, std::size_t digits) {
        int n = 0;
        for (std::size_t i = 0; i < digits; ++i) n = n * 10 + (t[at + i] - '0');
        return n;
    };
    int year = number(0, yearDigits);
    // 49 becomes 2049, 50 becomes 1950.
    if (yearDigits == 2) year += year >= 50 ? 1900 : 2000;  // RFC 5280
    const int month = number(yearDigits, 2), day = number(yearDigits + 2, 2);
    const int hour = number(yearDigits + 4, 2), minute = number(yearDigits + 6, 2), second = number(yearDigits + 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

Result<CertificateDates> certificateDates(std::string_view pem) {
    const Error unreadable{"no certificate whose dates can be read"};
    const std::size_t begin = pem.find(kBegin);
    if (begin == std::string_view::npos) return unreadable;
    const std::size_t end = pem.find(kEnd, begin);
    if (end == std::string_view::npos) return unreadable;
    auto der = base64Decode(pem.substr(begin + kBegin.size(), end - begin - kBegin.size()));
    if (!der) return unreadable;
    // The elements below are views into der, which must outlive them.
    std::basic_string_view<unsigned char> in(der->data(), der->size());
    auto certificate = next(in);
    if (!certificate || certificate->tag != 0x30) return unreadable;
    auto tbs = next(certificate->contents);
    if (!tbs || tbs->tag != 0x30) return unreadable;
    std::basic_string_view<unsigned char> fields = tbs->contents;
    auto field = next(fields);
    // The version field is optional, so it is stepped over only when present.
    if (field && field->tag == 0xa0) field = next(fields);  // [0] version
    // serialNumber, signature, issuer, then validity.
    for (unsigned char want : {0x02, 0x30, 0x30}) {
        if (!field || field->tag != want) return unreadable;
        // Steps only after the tag matched, so the loop ends with field on the element after the
        // issuer.
        field = next(fields);
    }
    if (!field || field->tag != 0x30) return unreadable;
    std::basic_string_view<unsigned char> validity = field->contents;
    // The declarators run left to right and each call moves validity on, so their order decides
    // which date is which.
    auto notBefore = next(validity), notAfter = next(validity);
    if (!notBefore || !notAfter) return unreadable;
    auto from = timeOf(*notBefore), until = timeOf(*notAfter);
    if (!from || !until) return unreadable;
    return CertificateDates{*from, *until};
}

std::string utcText(std::int64_t seconds) {
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 becomes day -1
    // with rest 86399, 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days, so that the last day of a leap year does not fall
    // into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of daysFromCivil: doy 306 gives mp 10, so January 1, and the year
    // goes up by one below.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = std::int64_t(yoe) + era * 400 + (m <= 2);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d:%02d UTC", static_cast<long long>(y), m, d,
                  int(rest / 3600), int(rest % 3600 / 60), int(rest % 60));
    return text;
}

std::optional<std::string> certificateWarning(const std::string& path, const CertificateDates& dates,
                                              std::int64_t now) {
    const std::string head = "warning: the TLS certificate " + path;
    // Both end points count as valid: at exactly notAfter the text is still "less than a day".
    if (now > dates.notAfter) return head + " expired on " + utcText(dates.notAfter) + "\n";
    if (now < dates.notBefore) return head + " is not valid before " + utcText(dates.notBefore) + "\n";
    if (dates.notAfter - now <= kExpiryWarningSeconds) {
        // Rounded down: 90000 seconds left read as "1 day".
        const std::int64_t days = (dates.notAfter - now) / 86400;
        return head + " expires on " + utcText(dates.notAfter) + ", in " +
               (days == 0 ? std::string("less than a day") : std::to_string(days) + (days == 1 ? " day" : " days")) +
               "\n";
    }
    return std::nullopt;
}

}  // namespace vesk::httpkit
