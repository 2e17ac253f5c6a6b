// The signature search and the anonymity verdict.
#include "checking/verdict.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(VerdictTest, ContainsText) {
    struct Case {
        std::string text;
        std::string needle;
        bool found;
    };
    for (const Case& c : {Case{"HTTP/1.0 200 OK\r\n\r\norigin: 1.2.3.4", "origin", true},
                          Case{"Origin", "origin", false},                 // case-sensitive
                          Case{"abc\0origin"s, "origin", false},           // the search ends at a zero byte
                          Case{"", "", true}, Case{"anything", "", true},  // an empty needle is always found
                          Case{"orig", "origin", false}}) {
        EXPECT_EQ(ContainsText(c.text, c.needle), c.found) << c.text << " / " << c.needle;
    }
}

TEST(VerdictTest, ContainsAddressOnlyAsAWholeAddress) {
    struct Case {
        std::string text;
        std::string address;
        bool found;
    };
    for (const Case& c :
         {Case{"X-Forwarded-For: 1.2.3.4\r\n", "1.2.3.4", true}, Case{"1.2.3.4", "1.2.3.4", true},
          Case{"you are 1.2.3.4.", "1.2.3.4", true}, Case{"11.2.3.4", "1.2.3.4", false},
          Case{"1.2.3.45", "1.2.3.4", false}, Case{"1.2.3.4.5", "1.2.3.4", false},
          Case{"0.1.2.3.4", "1.2.3.4", false}, Case{"11.2.3.45 and then 1.2.3.4", "1.2.3.4", true},
          // Parts up to 255, in any place, are an address; 256 is none.
          Case{"X-Forwarded-For: 81.255.3.4\r\n", "81.255.3.4", true},
          Case{"Forwarded: for=255.254.253.255", "255.254.253.255", true},
          Case{"X-Forwarded-For: 81.256.3.4\r\n", "81.256.3.4", false},
          Case{"a\0 1.2.3.4"s, "1.2.3.4", false},  // the search ends at a zero byte
          Case{"anything", "", false}}) {          // unknown: never found
        EXPECT_EQ(ContainsAddress(c.text, c.address), c.found) << c.text << " / " << c.address;
    }
}

TEST(VerdictTest, AnonymousOnlyWhenNeitherIdentityTextShows) {
    struct Case {
        const char* text;
        const char* hostName;
        const char* ipText;
        bool anonymous;
    };
    for (Case c : {Case{"X-Forwarded-For: 10.0.0.7", "desk", "10.0.0.7", false},
                   Case{"Via: 1.1 desk (proxy)", "desk", "10.0.0.7", false},
                   Case{"client: 203.0.113.9", "desk", "10.0.0.7", true},
                   Case{"client: 203.0.113.9", "", "10.0.0.7", false},  // an empty host name is everywhere
                   Case{"client: 203.0.113.9", "desk", "", false}}) {
        EXPECT_EQ(IsAnonymous(c.text, c.hostName, c.ipText), c.anonymous) << c.text;
    }
}

TEST(VerdictTest, ForwardedHeadersLeaveOutRequestLineAndHost) {
    struct Case {
        const char* capture;
        const char* headers;
    };
    for (Case c :
         {Case{"GET /302010a HTTP/1.0\r\nHost: 10.0.0.7:8081\r\nConnection: close\r\n\r\n",
               "Connection: close\r\n\r\n"},
          Case{"GET http://10.0.0.7:8081/302010a HTTP/1.0\r\nhost:10.0.0.7\r\n"
               "X-Forwarded-For: 10.0.0.7\r\n\r\n",
               "X-Forwarded-For: 10.0.0.7\r\n\r\n"},
          Case{"GET /x HTTP/1.0\r\nX-Host-Of: desk\r\nHostile: 1\r\n\r\n",  // only the Host header goes
               "X-Host-Of: desk\r\nHostile: 1\r\n\r\n"},
          Case{"GET /x HTTP/1.0", ""},
          // Bare LF line ends, alone or mixed with CRLF, hide nothing after the Host line.
          Case{"GET /x HTTP/1.0\nHost: 10.0.0.7\nX-Forwarded-For: 10.0.0.7\n\n",
               "X-Forwarded-For: 10.0.0.7\n\n"},
          Case{"GET /x HTTP/1.0\r\nHost: 10.0.0.7\nVia: 1.1 desk\r\n\r\n", "Via: 1.1 desk\r\n\r\n"},
          Case{"GET /x HTTP/1.0\nVia: 1.1 desk\r\nHost: 10.0.0.7\r\n\n", "Via: 1.1 desk\r\n\n"}}) {
        EXPECT_EQ(ForwardedHeaders(c.capture), c.headers) << c.capture;
    }
}

}  // namespace
