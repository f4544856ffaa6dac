// The validity read from a certificate's PEM text, and the warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpkit/certificate_dates.h"

using namespace vesk::httpkit;

namespace {

// A DER element of `tag` around `contents`.
std::string der(unsigned char tag, const std::string& contents) {
    // The tag byte comes first, then the length of the contents, then the contents themselves.
    std::string out(1, char(tag));
    if (contents.size() < 128) {
        // Below 128 the length is its own single byte, with the top bit clear.
        out += char(contents.size());
    } else {
        // The top bit marks a long length and the 2 says that two bytes follow, high byte first:
        // 150 bytes of contents give 82 00 96. Two bytes hold lengths up to 65535.
        out += char(0x82);
        out += char(contents.size() >> 8);
        out += char(contents.size() & 0xff);
    }
    return out + contents;
}

// Each three bytes become four digits of six bits; a last group of one or two bytes is filled up
// with "=". The bytes 30 00 give "MAA=", the text of the empty SEQUENCE row below.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended, and n >>
        // 18 would then index far past the 64 digits.
        unsigned n = unsigned((unsigned char)bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= unsigned((unsigned char)bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= (unsigned char)bytes[i + 2];
        out += digits[n >> 18];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
        // Breaks the text after 64 digits. A full line is 65 characters with its newline, so the
        // remainder is 64 again after the next 64 digits.
        if (out.size() % 65 == 64) out += '\n';
    }
    return out;
}

// A certificate's outline: what the reader walks (nothing is signed).
std::string pem(const std::string& validity, bool withVersion = true) {
    // The [0] field wraps the version number, where 2 means version 3. A version 1 certificate
    // leaves the field out, so the serial number comes first and the reader can't count on a fixed
    // position for the validity.
    std::string tbs = withVersion ? der(0xa0, der(0x02, "\x02")) : "";
    // The 150 bytes of issuer push its length, and that of the elements around it, past 127, so
    // the reader has to handle both length forms on its way to the validity.
    tbs += der(0x02, "\x01\x23") + der(0x30, der(0x06, "\x2a\x86")) + der(0x30, std::string(150, 'n')) +
           der(0x30, validity) + der(0x30, "subject");
    const std::string certificate = der(0x30, der(0x30, tbs) + der(0x30, "alg") + der(0x03, "sig"));
    return "junk before\n-----BEGIN CERTIFICATE-----\n" + base64(certificate) + "\n-----END CERTIFICATE-----\n";
}

// The tag decides how the year is written: two digits under 0x17, four under 0x18.
std::string utc(const char* t) { return der(0x17, t); }
std::string generalized(const char* t) { return der(0x18, t); }

TEST(CertificateDates, ValidityOfTheFirstCertificate) {
    struct Row {
        const char* name;
        std::string pem;
        // Seconds since 1970 in UTC; 1797559936 is 2026-12-18 02:12:16.
        std::int64_t notBefore, notAfter;
    };
    // The two-digit year 50 reads as 1950, which gives a negative time, and 49 as 2049. In the
    // chain row the second certificate has other dates, so reading the wrong one would fail.
    const Row rows[] = {
        {"UTCTime", pem(utc("261218021216Z") + utc("270101000000Z")), 1797559936, 1798761600},
        {"GeneralizedTime", pem(generalized("20261218021216Z") + generalized("20500101000000Z")), 1797559936,
         2524608000},
        {"two-digit years from 50 are the 1900s", pem(utc("500101000000Z") + utc("491231235959Z")), -631152000,
         2524607999},
        {"version 1: no [0] field", pem(utc("261218021216Z") + utc("270101000000Z"), false), 1797559936, 1798761600},
        {"a chain: the first one counts",
         pem(utc("261218021216Z") + utc("270101000000Z")) + pem(utc("200101000000Z") + utc("210101000000Z")),
         1797559936, 1798761600},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto dates = certificateDates(r.pem);
        ASSERT_TRUE(dates) << dates.error().text;
        EXPECT_EQ(dates.value().notBefore, r.notBefore);
        EXPECT_EQ(dates.value().notAfter, r.notAfter);
    }
}

// Whatever the cause, from missing markers to a month out of range, the caller gets one and the
// same error text.
TEST(CertificateDates, WhatCannotBeReadIsAnError) {
    const std::string good = pem(utc("261218021216Z") + utc("270101000000Z"));
    const std::string rows[] = {
        "",
        "-----BEGIN CERTIFICATE-----\nMIIB\n",               // no end
        "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n",  // an empty SEQUENCE
        pem(utc("2612180212Z") + utc("270101000000Z")),       // too short
        pem(utc("261318021216Z") + utc("270101000000Z")),     // month 13
        pem(utc("261218021216Z")),                             // no notAfter
        pem(der(0x02, "\x01") + utc("270101000000Z")),        // not a time
        good.substr(0, good.size() / 2) + "\n-----END CERTIFICATE-----\n",  // cut short
    };
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        auto dates = certificateDates(text);
        ASSERT_FALSE(dates);
        EXPECT_EQ(dates.error().text, "no certificate whose dates can be read");
    }
}

TEST(CertificateDates, WarningsForExpiredNotYetValidAndSoonExpiringCertificates) {
    const CertificateDates dates{1790000000, 1798761600};  // 2026-09-21 14:13:20 to 2027-01-01 00:00:00
    struct Row {
        const char* name;
        std::int64_t now;
        const char* want;  // nullptr: no warning
    };
    // The days left are whole days rounded down: 13 * 86400 + 5 seconds are 13 days. The warning
    // starts at exactly 14 days, and one second more gives none.
    const Row rows[] = {
        {"expired", 1798761601, "warning: the TLS certificate /c.pem expired on 2027-01-01 00:00:00 UTC\n"},
        {"not valid yet", 1789999999,
         "warning: the TLS certificate /c.pem is not valid before 2026-09-21 14:13:20 UTC\n"},
        {"13 days left", 1798761600 - 13 * 86400 - 5,
         "warning: the TLS certificate /c.pem expires on 2027-01-01 00:00:00 UTC, in 13 days\n"},
        {"one day left", 1798761600 - 86400 - 5,
         "warning: the TLS certificate /c.pem expires on 2027-01-01 00:00:00 UTC, in 1 day\n"},
        {"hours left", 1798761600 - 3600,
         "warning: the TLS certificate /c.pem expires on 2027-01-01 00:00:00 UTC, in less than a day\n"},
        {"14 days left exactly", 1798761600 - 14 * 86400,
         "warning: the TLS certificate /c.pem expires on 2027-01-01 00:00:00 UTC, in 14 days\n"},
        {"a second more than 14 days", 1798761600 - 14 * 86400 - 1, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto warning = certificateWarning("/c.pem", dates, r.now);
        if (r.want) {
            ASSERT_TRUE(warning);
            EXPECT_EQ(*warning, r.want);
        } else {
            EXPECT_FALSE(warning);
        }
    }
    // Times before 1970 must round down to the day before: -1 is second 86399 of 1969-12-31, not a
    // negative time of day.
    EXPECT_EQ(utcText(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(utcText(-1), "1969-12-31 23:59:59 UTC");
    EXPECT_EQ(utcText(4102444800), "2100-01-01 00:00:00 UTC");
}

}  // namespace
