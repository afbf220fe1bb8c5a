#include "foundation/KrURL.h"

#include <gtest/gtest.h>

#include "foundation/KrException.h"

namespace {

struct Good {
    std::string text;
    std::string scheme, user, password, host, port, path, query, fragment;
    int protocol;
};

std::string ParseError(const std::string& text) {
    try {
        KrURL url(text);
    } catch (const KrException& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(KrURL, EmptyRecord) {
    const KrURL url;
    EXPECT_TRUE(url.scheme.empty() && url.host.empty() && url.port.empty() && url.path.empty());
    EXPECT_EQ(url.protocol, KR_PROTOCOL_NONE);
    EXPECT_EQ(url.kind, 1);
}

TEST(KrURL, ParsesEachPartIntoItsField) {
    const std::vector<Good> rows = {
        {"http://example.org", "http", "", "", "example.org", "80", "/", "", "", KR_PROTOCOL_HTTP},
        {"quivos://ann:secret@host:8443/a/b?x=1&y=2#top", "quivos", "ann", "secret", "host", "8443",
         "/a/b", "x=1&y=2", "top", KR_PROTOCOL_QUIVOS},
        {"https://h", "https", "", "", "h", "443", "/", "", "", KR_PROTOCOL_HTTPS},
        {"quivo://h/p", "quivo", "", "", "h", "80", "/p", "", "", KR_PROTOCOL_QUIVO},
        {"socket://h:1", "socket", "", "", "h", "1", "/", "", "", KR_PROTOCOL_SOCKET},
        {"ftp://files", "ftp", "", "", "files", "23", "/", "", "", KR_PROTOCOL_NONE},
        {"http://u@h", "http", "u", "", "h", "80", "/", "", "", KR_PROTOCOL_HTTP},
        {"http://h?q", "http", "", "", "h", "80", "/", "q", "", KR_PROTOCOL_HTTP},
        {"http://h#f", "http", "", "", "h", "80", "/", "", "f", KR_PROTOCOL_HTTP},
        {"http://h/a#b?c", "http", "", "", "h", "80", "/a#b", "c", "", KR_PROTOCOL_HTTP},
        {"http://h/p?q#f#g", "http", "", "", "h", "80", "/p", "q", "f#g", KR_PROTOCOL_HTTP},
        {"http://h:80/p?m=a@b.com", "http", "", "", "h", "80", "/p", "m=a@b.com", "",
         KR_PROTOCOL_HTTP},
        {"http://h/x@y", "http", "", "", "h", "80", "/x@y", "", "", KR_PROTOCOL_HTTP},
        {"http://u:p@h/q@r", "http", "u", "p", "h", "80", "/q@r", "", "", KR_PROTOCOL_HTTP},
        {"http://u:a:b@h", "http", "u", "a:b", "h", "80", "/", "", "", KR_PROTOCOL_HTTP},
        {"file:///etc/hosts", "file", "", "", "", "", "/etc/hosts", "", "", KR_PROTOCOL_FILE},
        {"file://name.txt", "file", "", "", "", "", "name.txt", "", "", KR_PROTOCOL_FILE},
        {"file:///a?q#f", "file", "", "", "", "", "/a", "q", "f", KR_PROTOCOL_FILE},
        {"file:///a#f?q", "file", "", "", "", "", "/a", "", "f?q", KR_PROTOCOL_FILE},
        {"HTTP://host", "HTTP", "", "", "", "", "", "", "", KR_PROTOCOL_NONE},
        {"urn:isbn:123", "urn", "", "", "", "", "", "", "", KR_PROTOCOL_NONE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const KrURL url(row.text);
        EXPECT_EQ(url.scheme, row.scheme);
        EXPECT_EQ(url.user, row.user);
        EXPECT_EQ(url.password, row.password);
        EXPECT_EQ(url.host, row.host);
        EXPECT_EQ(url.port, row.port);
        EXPECT_EQ(url.path, row.path);
        EXPECT_EQ(url.query, row.query);
        EXPECT_EQ(url.fragment, row.fragment);
        EXPECT_EQ(url.protocol, row.protocol);
    }
}

TEST(KrURL, ReportsEachMalformedTextWithItsMessage) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"example.org", "missing URL scheme"},
        {"", "missing URL scheme"},
        {"http:/h", "wrong URL scheme"},
        {"http:", "wrong URL scheme"},
        {"file:/etc", "wrong URL scheme"},
        {"http://@h", "wrong URL scheme, user not defined"},
        {"http://:pw@h", "wrong URL scheme, user not defined"},
        {"http://h:", "wrong URL scheme, wrong port number"},
        {"http://h:8o", "wrong URL scheme, wrong port number"},
        {"http://h:-1/", "wrong URL scheme, wrong port number"},
        {"http://:80", "wrong URL scheme, missing host"},
        {"http://", "wrong URL scheme, missing host"},
        {"http:///path", "wrong URL scheme, missing host"},
        {"http://u@/p", "wrong URL scheme, missing host"},
        {"mailto:a@b.c", "not supported URL scheme"},
        {"news:x", "not supported URL scheme"},
        {"nntp:x", "not supported URL scheme"},
        {"telnet://h", "not supported URL scheme"},
        // Hostile forms: a browser would go elsewhere, or a header would split.
        {"http://evil.example\\@good.example/", "wrong URL scheme, missing host"},
        {"http://evil.example\\", "wrong URL scheme, missing host"},
        {std::string("http://h\0x/", 11), "wrong URL scheme, missing host"},
        {"http://h\r\nX: y/", "wrong URL scheme, missing host"},
        {"http://h x/", "wrong URL scheme, missing host"},
        {"http://h\t/", "wrong URL scheme, missing host"},
        {"http://u ser@h/", "wrong URL scheme, missing host"},
        {"http://h:80 /", "wrong URL scheme, missing host"},
        {"http://h/a\r\nSet-Cookie: x=1", "wrong URL scheme"},
        {"http://h/a?q=\n", "wrong URL scheme"},
        {"http://h/#\r", "wrong URL scheme"},
        {"file:///etc/a\nb", "wrong URL scheme"},
        {"http://h:65536/", "wrong URL scheme, wrong port number"},
        {"http://h:99999999999999999999999/", "wrong URL scheme, wrong port number"},
    };
    for (const auto& [text, message] : rows)
        EXPECT_EQ(ParseError(text), message) << text;
}

TEST(KrURL, PortsUpTo65535AndPlainPathsStayAccepted) {
    for (const std::string port : {"0", "1", "65535", "00080", "000000065535"}) {
        EXPECT_EQ(KrURL("http://h:" + port + "/").port, port);
    }
    const KrURL url("http://u:p@h/a%20b\\c d?x=a@b\\ c#f g");
    EXPECT_EQ(url.host, "h");
    EXPECT_EQ(url.path, "/a%20b\\c d");
    EXPECT_EQ(url.query, "x=a@b\\ c");
    EXPECT_EQ(url.fragment, "f g");
}

TEST(KrURL, ReparsingStartsFromEmptyFields) {
    KrURL url("quivos://ann:pw@host:8443/p?q#f", 2);
    url.Parse("http://other");
    EXPECT_EQ(url.user, "");
    EXPECT_EQ(url.password, "");
    EXPECT_EQ(url.host, "other");
    EXPECT_EQ(url.port, "80");
    EXPECT_EQ(url.path, "/");
    EXPECT_EQ(url.query, "");
    EXPECT_EQ(url.fragment, "");
    EXPECT_EQ(url.protocol, KR_PROTOCOL_HTTP);
    EXPECT_EQ(url.kind, 2);

    url.Parse("ftp://files");
    EXPECT_EQ(url.protocol, KR_PROTOCOL_NONE);
    url.Parse("gopher:x");
    EXPECT_EQ(url.host, "");
    EXPECT_EQ(url.protocol, KR_PROTOCOL_NONE);
}

TEST(KrURL, CopiesAllFields) {
    KrURL original("https://u:p@h:1/x?y#z", 2);
    KrURL copy(original);
    KrURL assigned;
    assigned = original;
    for (const KrURL* url : {&copy, &assigned}) {
        EXPECT_EQ(url->user, "u");
        EXPECT_EQ(url->password, "p");
        EXPECT_EQ(url->query, "y");
        EXPECT_EQ(url->fragment, "z");
        EXPECT_EQ(url->protocol, KR_PROTOCOL_HTTPS);
        EXPECT_EQ(url->kind, 2);
    }
}

TEST(KrURL, ToStringWritesSchemeHostPortAndPathOnly) {
    EXPECT_EQ(KrURL("quivos://ann:pw@host:8443/a?q#f").ToString(), "quivos://host:8443/a");
    EXPECT_EQ(KrURL("http://h").ToString(), "http://h:80/");
}

TEST(KrURL, ResolvesLinksAgainstABase) {
    const std::string base = "http://h:8000";
    EXPECT_EQ(KrURL::resolve("https://o/x", base, "dir").ToString(), "https://o:443/x");
    EXPECT_EQ(KrURL::resolve("/img/a.png", base, "dir").ToString(), "http://h:8000/img/a.png");
    EXPECT_EQ(KrURL::resolve("a.png", base, "").ToString(), "http://h:8000/a.png");
    EXPECT_EQ(KrURL::resolve("a.png", base, "dir").ToString(), "http://h:8000/dir/a.png");
    const KrURL empty = KrURL::resolve("", base, "dir");
    EXPECT_EQ(empty.scheme, "");
    EXPECT_EQ(empty.protocol, KR_PROTOCOL_NONE);
    EXPECT_THROW(KrURL::resolve("a", "nobase", ""), KrException);
}

TEST(KrURL, SchemeNamesOfProtocolNumbers) {
    const std::map<int, std::string> expected = {
        {0, "none"},  {1, "none"},   {2, "none"}, {3, "http"},   {4, "https"}, {5, "file"},
        {6, "quivo"}, {7, "quivos"}, {8, "none"}, {9, "socket"}, {10, "none"}, {-1, "none"}};
    for (const auto& [number, name] : expected)
        EXPECT_EQ(KrURL::schemeName(number), name);
    EXPECT_EQ(KrURL::schemeTable().size(), 6u);
}
