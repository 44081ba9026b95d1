#include "http/header_info.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/exception.h"
#include "http/protocol_utils.h"

namespace ah {
namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> Names(const TIdHeaderList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.NameOfLine(i));
  return names;
}

TEST(RequestHeaderInfo, FreshRecordWithHostComposesFourLinesInOrder) {
  TIdRequestHeaderInfo request;
  request.SetHost("h");
  request.ComposeHeaderLines();
  EXPECT_EQ(request.HeaderLines().Lines(),
            (Lines{"Content-Type: text/html", "Host: h", "Accept: text/html, */*",
                   "User-Agent: Mozilla/3.0 (compatible; Orvane Library)"}));
}

TEST(RequestHeaderInfo, EveryFieldIsWrittenInItsPlace) {
  TIdRequestHeaderInfo r;
  r.SetConnection("keep-alive");
  r.SetContentVersion("1");
  r.SetContentEncoding("gzip");
  r.SetContentLanguage("en");
  r.SetContentLength(0);
  r.SetCacheControl("no-cache");
  r.SetDate(46000.5);
  r.SetExpires(46001.25);
  r.SetPragma("no-cache");
  r.SetProxyConnection("close");
  r.SetHost("h");
  r.SetAcceptCharSet("utf-8");
  r.SetAcceptEncoding("identity");
  r.SetAcceptLanguage("ru");
  r.SetFrom("me@h");
  r.SetReferer("http://h/");
  r.SetLastModified(45000);
  r.SetContentRangeEnd(499);
  r.ComposeHeaderLines();
  EXPECT_EQ(Names(r.HeaderLines()),
            (Lines{"CONNECTION", "CONTENT-VERSION", "CONTENT-ENCODING", "CONTENT-LANGUAGE",
                   "CONTENT-TYPE", "CONTENT-LENGTH", "CACHE-CONTROL", "DATE", "EXPIRES", "PRAGMA",
                   "PROXY-CONNECTION", "HOST", "ACCEPT", "ACCEPT-CHARSET", "ACCEPT-ENCODING",
                   "ACCEPT-LANGUAGE", "FROM", "REFERER", "USER-AGENT", "IF-MODIFIED-SINCE",
                   "RANGE"}));
  const TIdHeaderList& h = r.HeaderLines();
  EXPECT_EQ(h.HeaderValue("Content-Length"), "0");
  EXPECT_EQ(h.HeaderValue("Date"), FormatInternetDate(46000.5, false));
  EXPECT_EQ(h.HeaderValue("Expires"), FormatInternetDate(46001.25, false));
  EXPECT_EQ(h.HeaderValue("If-Modified-Since"), FormatInternetDate(45000, false));
  EXPECT_EQ(h.HeaderValue("Range"), "bytes=0-499");
}

TEST(RequestHeaderInfo, EmptyFieldsAndUnsetValuesWriteNothing) {
  TIdRequestHeaderInfo r;
  r.SetContentType("");
  r.SetAccept("");
  r.SetUserAgent("");
  r.SetContentLength(-1);
  r.ComposeHeaderLines();
  EXPECT_EQ(r.HeaderLines().Count(), 0);
}

TEST(RequestHeaderInfo, RangeIsWrittenFromStartAndEnd) {
  struct Case {
    uint32_t start, end;
    std::string range;
  } cases[] = {
      {500, 0, "bytes=500-"},
      {0, 499, "bytes=0-499"},
      {0, 0, ""},
      {4294967295u, 4294967295u, "bytes=4294967295-4294967295"},
  };
  for (const auto& c : cases) {
    TIdRequestHeaderInfo r;
    r.SetContentRangeStart(c.start);
    r.SetContentRangeEnd(c.end);
    r.ComposeHeaderLines();
    EXPECT_EQ(r.HeaderLines().HeaderValue("Range"), c.range) << c.start << "-" << c.end;
    EXPECT_EQ(r.HeaderLines().IndexOfHeader("Range") >= 0, !c.range.empty());
  }
}

TEST(RequestHeaderInfo, CustomLinesFollowEntityHeadersAndFieldsOverwriteThemInPlace) {
  TIdRequestHeaderInfo r;
  r.SetHost("h");
  r.CustomHeaders().Add("X-Custom: 1");
  r.CustomHeaders().Add("Accept: custom");
  r.CustomHeaders().Add("Host: other");
  r.CustomHeaders().Add("X-Last: 2");
  r.ComposeHeaderLines();
  EXPECT_EQ(r.HeaderLines().Lines(),
            (Lines{"Content-Type: text/html", "X-Custom: 1", "Accept: text/html, */*",
                   "Host: h", "X-Last: 2",
                   "User-Agent: Mozilla/3.0 (compatible; Orvane Library)"}));
  // Composing again starts from scratch.
  r.ComposeHeaderLines();
  EXPECT_EQ(r.HeaderLines().Count(), 6);
}

TEST(RequestHeaderInfo, SettingCustomHeadersCopiesTheLines) {
  TIdRequestHeaderInfo r;
  TStringList lines({"A: 1"});
  r.SetCustomHeaders(lines);
  lines.Add("B: 2");
  EXPECT_EQ(r.CustomHeaders().Lines(), (Lines{"A: 1"}));
}

TEST(RequestHeaderInfo, BasicAuthenticationCreatesAHandlerOnce) {
  TIdRequestHeaderInfo r;
  r.SetUsername("Aladdin");
  r.SetPassword("open sesame");
  r.ComposeHeaderLines();
  EXPECT_EQ(r.AuthHandler(), nullptr);
  EXPECT_EQ(r.HeaderLines().IndexOfHeader("Authorization"), -1);

  r.SetBasicAuthentication(true);
  r.ComposeHeaderLines();
  ASSERT_NE(dynamic_cast<TIdBasicAuthentication*>(r.AuthHandler()), nullptr);
  EXPECT_EQ(r.HeaderLines().HeaderValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(r.HeaderLines().Lines().back().rfind("Authorization: ", 0), 0u);

  r.SetUsername("other");
  r.ComposeHeaderLines();
  EXPECT_EQ(r.HeaderLines().HeaderValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  r.SetAuthHandler(nullptr);
  r.SetBasicAuthentication(false);
  r.ComposeHeaderLines();
  EXPECT_EQ(r.HeaderLines().IndexOfHeader("Authorization"), -1);
}

TEST(RequestHeaderInfo, ResetKeepsCacheControlPragmaCustomHeadersAndLengthKnown) {
  TIdRequestHeaderInfo r;
  EXPECT_FALSE(r.LengthKnown());
  r.SetCacheControl("cc");
  r.SetPragma("p");
  r.CustomHeaders().Add("X: 1");
  r.SetContentLength(10);
  r.SetAccept("a");
  r.SetAcceptEncoding("e");
  r.SetHost("h");
  r.SetContentType("x/y");
  r.SetDate(1);
  r.HeaderLines().Add("Old: 1");
  r.ResetFields();
  EXPECT_EQ(r.CacheControl(), "cc");
  EXPECT_EQ(r.Pragma(), "p");
  EXPECT_EQ(r.CustomHeaders().Count(), 1);
  EXPECT_TRUE(r.LengthKnown());
  EXPECT_EQ(r.ContentLength(), -1);
  EXPECT_EQ(r.Accept(), "text/html, */*");
  EXPECT_EQ(r.AcceptEncoding(), "e");
  EXPECT_EQ(r.Host(), "h");
  EXPECT_EQ(r.ContentType(), "text/html");
  EXPECT_EQ(r.Date(), 0);
  EXPECT_EQ(r.HeaderLines().Count(), 0);
}

TEST(RequestHeaderInfo, ParsesReceivedRequestHeadersAndRange) {
  struct Case {
    std::string range;
    uint32_t start, end;
  } cases[] = {
      {"bytes=500-", 500, 0},   {"bytes=0-499", 0, 499}, {"bytes=5-9 junk", 5, 9},
      {"bytes=x-y", 0, 0},      {"500-600", 0, 0},       {"bytes=-500", 0, 500},
      {"bytes=1-99999999999", 1, 0},
  };
  for (const auto& c : cases) {
    TIdRequestHeaderInfo r;
    r.HeaderLines().SetText("Host: h\r\nAccept: */*\r\nUser-Agent: ua\r\nRange: " + c.range +
                            "\r\n");
    r.ParseHeaderLines();
    EXPECT_EQ(r.Host(), "h");
    EXPECT_EQ(r.Accept(), "*/*");
    EXPECT_EQ(r.UserAgent(), "ua");
    EXPECT_EQ(r.ContentType(), "");
    EXPECT_EQ(r.ContentRangeStart(), c.start) << "input: " << c.range;
    EXPECT_EQ(r.ContentRangeEnd(), c.end) << "input: " << c.range;
  }
}

TEST(EntityHeaderInfo, ReadsContentLengthLeniently) {
  struct Case {
    std::string lines;
    int64_t length;
    bool known;
  } cases[] = {
      {"Content-Length:  12  \r\n", 12, true},
      {"Content-Length: 3221225472\r\n", 3221225472, true},
      {"Content-Length: 9223372036854775807\r\n", 9223372036854775807, true},
      {"Content-Length: 9223372036854775808\r\n", -1, false},
      {"Content-Length: 0\r\n", 0, true},
      {"Content-Length: abc\r\n", -1, false},
      {"Content-Length:\r\n", -1, false},
      {"Other: 1\r\n", -1, false},
      {"content-length: 7\r\nContent-Length: 8\r\n", 7, true},
  };
  for (const auto& c : cases) {
    TIdResponseHeaderInfo r;
    r.HeaderLines().SetText(c.lines);
    r.ParseHeaderLines();
    EXPECT_EQ(r.ContentLength(), c.length) << "input: " << c.lines;
    EXPECT_EQ(r.LengthKnown(), c.known) << "input: " << c.lines;
  }
}

TEST(EntityHeaderInfo, NumericExpiresCountsSecondsFromNow) {
  struct Case {
    std::string value;
    double seconds;
  } cases[] = {
      {"0", 0}, {"3600", 3600}, {"86399", 86399},
      // Counts of a day or more and negative counts used to fail the parse.
      {"86400", 86400}, {"31536000", 31536000}, {"-60", -60}, {"-86400", -86400},
  };
  for (const auto& c : cases) {
    TIdResponseHeaderInfo r;
    r.HeaderLines().SetText("Expires: " + c.value + "\r\n");
    const TDateTime before = Now();
    ASSERT_NO_THROW(r.ParseHeaderLines()) << "input: " << c.value;
    const TDateTime after = Now();
    const double offset = c.seconds / 86400.0;
    EXPECT_GE(r.Expires(), before + offset - 1e-6) << "input: " << c.value;
    EXPECT_LE(r.Expires(), after + offset + 1e-6) << "input: " << c.value;
  }
}

TEST(EntityHeaderInfo, OtherExpiresValuesAreReadAsDates) {
  for (std::string value : {"-1", "", "soon", "Sun, 06 Nov 1994 08:49:37 GMT"}) {
    TIdResponseHeaderInfo r;
    r.HeaderLines().SetText("Expires: " + value + "\r\n");
    r.ParseHeaderLines();
    EXPECT_EQ(r.Expires(), InternetDateToLocal(value)) << "input: " << value;
  }
  TIdResponseHeaderInfo r;
  r.HeaderLines().SetText("Expires: -1\r\n");
  r.ParseHeaderLines();
  EXPECT_LT(std::fabs(r.Expires()), 1.0);
}

TEST(EntityHeaderInfo, ReadsDatesAndTextFields) {
  TIdResponseHeaderInfo r;
  r.SetPragma("old");
  r.HeaderLines().SetText(
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: Sunday, 06-Nov-94 08:49:37 "
      "GMT\r\nConnection:  close \r\nContent-Encoding: gzip\r\nContent-Language: ru\r\n"
      "Content-Version: 2\r\n");
  r.ParseHeaderLines();
  EXPECT_EQ(r.Date(), InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_EQ(r.LastModified(), r.Date());
  EXPECT_EQ(r.Connection(), "close");
  EXPECT_EQ(r.ContentEncoding(), "gzip");
  EXPECT_EQ(r.ContentLanguage(), "ru");
  EXPECT_EQ(r.ContentVersion(), "2");
  EXPECT_EQ(r.ContentType(), "");
  EXPECT_EQ(r.Pragma(), "");
}

TEST(ResponseHeaderInfo, ReadsLocationServerAndChallenges) {
  TIdResponseHeaderInfo r;
  r.WWWAuthenticate().Add("stale");
  r.HeaderLines().SetText(
      "Location: /next\r\nServer: srv\r\nProxy-Connection: keep-alive\r\n"
      "WWW-Authenticate: Basic realm=\"a\"\r\nwww-authenticate: Digest realm=\"b\"\r\n"
      "Proxy-Authenticate: Basic realm=\"p\"\r\n");
  r.ParseHeaderLines();
  EXPECT_EQ(r.Location(), "/next");
  EXPECT_EQ(r.Server(), "srv");
  EXPECT_EQ(r.ProxyConnection(), "keep-alive");
  EXPECT_EQ(r.WWWAuthenticate().Lines(), (Lines{"Basic realm=\"a\"", "Digest realm=\"b\""}));
  EXPECT_EQ(r.ProxyAuthenticate().Lines(), (Lines{"Basic realm=\"p\""}));
  r.HeaderLines().SetText("Server: x\r\n");
  r.ParseHeaderLines();
  EXPECT_EQ(r.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(r.ProxyAuthenticate().Count(), 0);
  EXPECT_EQ(r.Location(), "");
}

TEST(ResponseHeaderInfo, ContentRangeIsReadStrictlyAndOnlyWhenPresent) {
  TIdResponseHeaderInfo r;
  r.HeaderLines().SetText("Content-Range: bytes 100-499/1234\r\n");
  r.ParseHeaderLines();
  EXPECT_EQ(r.ContentRangeStart(), 100u);
  EXPECT_EQ(r.ContentRangeEnd(), 499u);
  r.HeaderLines().SetText("Content-Length: 5\r\n");
  r.ParseHeaderLines();
  EXPECT_EQ(r.ContentRangeStart(), 100u);
  EXPECT_EQ(r.ContentRangeEnd(), 499u);

  struct Case {
    std::string value, message;
  } bad[] = {
      {"bytes */1234", "'*/1234' is not a valid integer value"},
      {"bytes 1-x/9", "'x' is not a valid integer value"},
      {"bytes", "'' is not a valid integer value"},
  };
  for (const auto& c : bad) {
    TIdResponseHeaderInfo s;
    s.HeaderLines().SetText("Content-Range: " + c.value + "\r\nContent-Length: 5\r\n");
    try {
      s.ParseHeaderLines();
      ADD_FAILURE() << "no exception for " << c.value;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The entity fields are read last, so they stay unread.
    EXPECT_EQ(s.ContentLength(), -1) << "input: " << c.value;
  }
}

TEST(ProxyConnectionInfo, AuthHandlerIsDiscardedWhenServerOrPortChanges) {
  TIdProxyConnectionInfo p;
  p.SetProxyServer("proxy.lan");
  p.SetProxyPort(3128);
  auto give_handler = [&] { p.SetAuthHandler(std::make_unique<TIdBasicAuthentication>()); };

  give_handler();
  p.SetProxyServer("PROXY.lan");
  EXPECT_NE(p.AuthHandler(), nullptr) << "same name in other case";
  EXPECT_EQ(p.ProxyServer(), "PROXY.lan");
  p.SetProxyPort(3128);
  EXPECT_NE(p.AuthHandler(), nullptr) << "same port";
  p.Clear();
  EXPECT_NE(p.AuthHandler(), nullptr) << "clear";
  EXPECT_EQ(p.ProxyServer(), "");
  EXPECT_EQ(p.ProxyPort(), 0);

  p.SetProxyServer("other");
  EXPECT_EQ(p.AuthHandler(), nullptr) << "other name";
  give_handler();
  p.SetProxyPort(8080);
  EXPECT_EQ(p.AuthHandler(), nullptr) << "other port";
}

TEST(ProxyConnectionInfo, AddsProxyAuthorizationFromHandlerOrBasicCredentials) {
  TIdProxyConnectionInfo p;
  TIdHeaderList headers;
  p.AddProxyAuthorization(headers);
  EXPECT_EQ(headers.Count(), 0);
  EXPECT_EQ(p.AuthHandler(), nullptr);

  p.SetProxyUsername("Aladdin");
  p.SetProxyPassword("open sesame");
  p.SetBasicAuthentication(true);
  p.AddProxyAuthorization(headers);
  EXPECT_EQ(headers.Lines(), (Lines{"Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}));
  ASSERT_NE(p.AuthHandler(), nullptr);

  p.SetProxyUsername("changed");
  p.AddProxyAuthorization(headers);
  EXPECT_EQ(headers.Count(), 1);
  EXPECT_EQ(headers.HeaderValue("Proxy-Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(HeaderInfoAssign, RequestIntoRequestCopiesOnlyTheRequestSettings) {
  TIdRequestHeaderInfo src, dst;
  src.SetAccept("a");
  src.SetAcceptCharSet("cs");
  src.SetAcceptEncoding("e");
  src.SetAcceptLanguage("l");
  src.SetFrom("f");
  src.SetPassword("pw");
  src.SetReferer("r");
  src.SetUserAgent("ua");
  src.SetUsername("u");
  src.SetBasicAuthentication(true);
  src.SetHost("src-host");
  src.SetProxyConnection("pc");
  src.SetContentType("x/src");
  src.SetContentLength(5);
  dst.SetHost("dst-host");
  dst.SetContentType("x/dst");
  dst.Assign(src);
  EXPECT_EQ(dst.Accept(), "a");
  EXPECT_EQ(dst.AcceptCharSet(), "cs");
  EXPECT_EQ(dst.AcceptEncoding(), "e");
  EXPECT_EQ(dst.AcceptLanguage(), "l");
  EXPECT_EQ(dst.From(), "f");
  EXPECT_EQ(dst.Password(), "pw");
  EXPECT_EQ(dst.Referer(), "r");
  EXPECT_EQ(dst.UserAgent(), "ua");
  EXPECT_EQ(dst.Username(), "u");
  EXPECT_TRUE(dst.BasicAuthentication());
  EXPECT_EQ(dst.Host(), "dst-host");
  EXPECT_EQ(dst.ProxyConnection(), "");
  EXPECT_EQ(dst.ContentType(), "x/dst");
  EXPECT_EQ(dst.ContentLength(), -1);
}

TEST(HeaderInfoAssign, OtherRecordPairsCopyTheEntityFields) {
  TIdResponseHeaderInfo src;
  src.HeaderLines().Add("X: 1");
  src.SetContentEncoding("e");
  src.SetContentLanguage("l");
  src.SetContentLength(5);
  src.SetContentRangeStart(1);
  src.SetContentRangeEnd(2);
  src.SetContentType("x/y");
  src.SetContentVersion("v");
  src.SetDate(3);
  src.SetExpires(4);
  src.SetLastModified(5);
  src.SetConnection("close");
  src.SetCacheControl("cc");
  src.SetPragma("p");
  src.CustomHeaders().Add("C: 1");
  src.SetLocation("loc");

  TIdRequestHeaderInfo dst;
  dst.Assign(src);
  EXPECT_EQ(dst.HeaderLines().Lines(), (Lines{"X: 1"}));
  EXPECT_EQ(dst.ContentEncoding(), "e");
  EXPECT_EQ(dst.ContentLanguage(), "l");
  EXPECT_EQ(dst.ContentLength(), 5);
  EXPECT_FALSE(dst.LengthKnown());
  EXPECT_EQ(dst.ContentRangeStart(), 1u);
  EXPECT_EQ(dst.ContentRangeEnd(), 2u);
  EXPECT_EQ(dst.ContentType(), "x/y");
  EXPECT_EQ(dst.ContentVersion(), "v");
  EXPECT_EQ(dst.Date(), 3);
  EXPECT_EQ(dst.Expires(), 4);
  EXPECT_EQ(dst.LastModified(), 5);
  EXPECT_EQ(dst.Connection(), "");
  EXPECT_EQ(dst.CacheControl(), "");
  EXPECT_EQ(dst.Pragma(), "");
  EXPECT_EQ(dst.CustomHeaders().Count(), 0);

  TIdEntityHeaderInfo entity;
  entity.Assign(dst);
  EXPECT_EQ(entity.ContentType(), "x/y");
  TIdResponseHeaderInfo response;
  response.Assign(entity);
  EXPECT_EQ(response.ContentLength(), 5);
  EXPECT_EQ(response.Location(), "");
}

TEST(HeaderInfoAssign, ProxyIntoProxyCopiesSettingsAndKeepsTheHandler) {
  TIdProxyConnectionInfo src, dst;
  src.SetProxyServer("s");
  src.SetProxyPort(1);
  src.SetProxyUsername("u");
  src.SetProxyPassword("pw");
  src.SetBasicAuthentication(true);
  src.SetAuthHandler(std::make_unique<TIdBasicAuthentication>());
  dst.SetAuthHandler(std::make_unique<TIdBasicAuthentication>());
  TIdAuthentication* kept = dst.AuthHandler();
  dst.Assign(src);
  EXPECT_EQ(dst.ProxyServer(), "s");
  EXPECT_EQ(dst.ProxyPort(), 1);
  EXPECT_EQ(dst.ProxyUsername(), "u");
  EXPECT_EQ(dst.ProxyPassword(), "pw");
  EXPECT_TRUE(dst.BasicAuthentication());
  EXPECT_EQ(dst.AuthHandler(), kept);
}

TEST(HeaderInfoAssign, UnrelatedPairsAreRefused) {
  TIdEntityHeaderInfo entity;
  TIdRequestHeaderInfo request;
  TIdProxyConnectionInfo proxy;
  TIdHeaderList lines;
  struct Case {
    TPersistent* dest;
    const TPersistent* source;
    std::string message;
  } cases[] = {
      {&proxy, &entity, "Cannot assign a TIdEntityHeaderInfo to a TIdProxyConnectionInfo"},
      {&request, &proxy, "Cannot assign a TIdProxyConnectionInfo to a TIdRequestHeaderInfo"},
      {&entity, &lines, "Cannot assign a TIdHeaderList to a TIdEntityHeaderInfo"},
      {&lines, &request, "Cannot assign a TIdRequestHeaderInfo to a TIdHeaderList"},
  };
  for (const auto& c : cases) {
    try {
      c.dest->Assign(*c.source);
      ADD_FAILURE() << "no exception: " << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace ah
