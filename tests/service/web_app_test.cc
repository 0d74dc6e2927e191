// The web app as the service serves it: the page's files (types, policy, cache lifetimes, 304,
// unknown paths and traversal attempts, in process and through the real transport) and the
// session cookie of its own page (where it is set, when it is Secure, when it is refused, that
// sign-out clears it), beside the bearer token of the desktop client, which works as before.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "service_fixture.h"
#include "service_process.h"

namespace vetrio::service::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class WebAppTest : public ServiceTest {
 protected:
  ServiceOptions Options() override {
    ServiceOptions options;
    options.trusted_proxies = {*ParseAddressRange("127.0.0.1")};
    options.allowed_origins = {"https://other.example", "http://nas.home:8790"};
    return options;
  }

  // A request as the transport hands it on: headers (lower-case names) and the peer's address,
  // resolved by the endpoint as the transport has it do.
  Answer Send(const std::string& method, const std::string& path, const Headers& headers,
              const std::string& body = "", const std::string& peer = "192.0.2.1") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers = headers;
    request.remote_address = peer;
    request.authorization = std::string(request.Header("authorization"));
    request.origin = std::string(request.Header("origin"));
    request.if_none_match = std::string(request.Header("if-none-match"));
    api_->ResolveClient(request);
    HttpResponse response = api_->Handle(request);
    Answer answer{response.status, json::parse(response.Body(), nullptr, false), response};
    if (answer.body.is_discarded()) answer.body = nullptr;
    return answer;
  }

  Answer Get(const std::string& path, Headers headers = {}) { return Send("GET", path, headers); }

  // The page's own origin when it is reached on the service's address.
  static Headers Own() { return {{"host", "192.0.2.10:8790"}, {"origin", "http://192.0.2.10:8790"}}; }

  static json Account(const std::string& name) { return json{{"username", name}, {"password", "secret1"}}; }

  // The session cookie's token in a Set-Cookie value; "" when it sets none.
  static std::string CookieToken(const Answer& answer) {
    std::smatch m;
    std::string header = answer.Header("Set-Cookie");
    return std::regex_search(header, m, std::regex("^vetrio_session=([^;]+);")) ? m[1].str() : "";
  }

  // Registers `name` from the page on its own origin (headers `from`); the cookie's token.
  std::string RegisterFromPage(const std::string& name, const Headers& from = Own(),
                               const std::string& peer = "192.0.2.1") {
    Answer a = Send("POST", "/api/auth/register", from, Account(name).dump(), peer);
    EXPECT_EQ(a.status, 200) << a.raw.Body();
    EXPECT_FALSE(a.body.contains("token")) << a.raw.Body();
    return CookieToken(a);
  }
};

std::string SourceFile(const std::string& path) { return ReadFile(std::string(VETRIO_SOURCE_DIR) + "/" + path); }

// The name index.html loads a file under: `pattern` is a regex with one group.
std::string Referenced(const std::string& html, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(html, m, std::regex(pattern)) ? m[1].str() : "";
}

// ---- The page's files ----

TEST_F(WebAppTest, ThePagesFilesCarryTheirTypesThePolicyAndTheirCacheLifetimes) {
  Answer page = Get("/");
  ASSERT_EQ(page.status, 200);
  std::string html(page.raw.Body());
  EXPECT_EQ(Get("/index.html").raw.Body(), html);
  std::string script = Referenced(html, "<script type=\"module\" src=\"(/app\\.[0-9a-f]{16}\\.js)\">");
  std::string styles = Referenced(html, "<link rel=\"stylesheet\" href=\"(/styles\\.[0-9a-f]{16}\\.css)\">");
  ASSERT_FALSE(script.empty()) << html;
  ASSERT_FALSE(styles.empty()) << html;
  EXPECT_NE(html.find("<meta name=\"vetrio-web-app\""), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"manifest\" href=\"/manifest.webmanifest\">"), std::string::npos);

  Answer manifest = Get("/manifest.webmanifest");
  ASSERT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body["name"], "理迅");
  EXPECT_EQ(manifest.body["display"], "standalone");
  EXPECT_EQ(manifest.body["start_url"], "/");
  EXPECT_TRUE(manifest.body["theme_color"].is_string());
  ASSERT_GE(manifest.body["icons"].size(), 2u);

  struct Case {
    std::string path;
    std::string type;
    bool immutable;
  };
  std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", false},
      {"/manifest.webmanifest", "application/manifest+json", false},
      {script, "text/javascript; charset=utf-8", true},
      {styles, "text/css; charset=utf-8", true},
      {"/sw.js", "text/javascript; charset=utf-8", false},
  };
  for (const json& icon : manifest.body["icons"]) {
    cases.push_back({icon["src"], icon["type"], true});
    EXPECT_TRUE(std::regex_match(icon["src"].get<std::string>(), std::regex("/icon[-0-9]*\\.[0-9a-f]{16}\\.(png|svg)")))
        << icon.dump();
  }
  for (const Case& c : cases) {
    Answer a = Get(c.path);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.raw.content_type, c.type) << c.path;
    EXPECT_EQ(a.Header("Cache-Control"), c.immutable ? "public, max-age=31536000, immutable" : "no-cache") << c.path;
    EXPECT_EQ(a.Header("Content-Security-Policy"), std::string(kPagePolicy)) << c.path;
    EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(a.Header("Referrer-Policy"), "no-referrer") << c.path;
    EXPECT_TRUE(std::regex_match(a.Header("ETag"), std::regex("\"[0-9a-f]{16}\""))) << c.path;
    EXPECT_FALSE(a.raw.Body().empty()) << c.path;
  }
  // Built from the same sources as the desktop host's page.
  EXPECT_EQ(Get(script).raw.Body(), SourceFile("ui/app.js"));
  EXPECT_EQ(Get(styles).raw.Body(), SourceFile("ui/styles.css"));
  // The page reaches into a phone's safe-area insets, and other apps can share with it.
  EXPECT_NE(html.find("viewport-fit=cover"), std::string::npos);
  const json& share = manifest.body["share_target"];
  EXPECT_EQ(share["action"], "/share-target");
  EXPECT_EQ(share["method"], "POST");
  EXPECT_EQ(share["enctype"], "multipart/form-data");
  EXPECT_EQ(share["params"]["files"][0]["accept"][0], "image/*") << share.dump();
}

TEST_F(WebAppTest, TheServiceWorkerKeepsThisBuildsShellUnderItsFixedName) {
  Answer page = Get("/");
  std::string html(page.raw.Body());
  std::string script = Referenced(html, "<script type=\"module\" src=\"(/app\\.[0-9a-f]{16}\\.js)\">");
  std::string styles = Referenced(html, "<link rel=\"stylesheet\" href=\"(/styles\\.[0-9a-f]{16}\\.css)\">");
  Answer worker = Get("/sw.js");
  ASSERT_EQ(worker.status, 200);
  // Checked again on every start (never kept a year), so a new build's worker is found at once.
  EXPECT_EQ(worker.Header("Cache-Control"), "no-cache");
  std::string text(worker.raw.Body());
  std::string shell = Referenced(text, "var SHELL = \\[([^\\]]*)\\];");
  for (const std::string& name : {std::string("/"), script, styles}) {
    EXPECT_NE(shell.find("\"" + name + "\""), std::string::npos) << name << " in " << shell;
  }
  EXPECT_EQ(shell.find("/sw.js"), std::string::npos) << shell;
  EXPECT_TRUE(std::regex_search(text, std::regex("var VERSION = \"[0-9a-f]{16}\";"))) << "no build version";
  EXPECT_EQ(Get("/sw.js", {{"if-none-match", worker.Header("ETag")}}).status, 304);

  // A share that comes before the worker runs opens the app, which says it did not arrive.
  Answer shared = Send("POST", "/share-target", {{"content-type", "multipart/form-data; boundary=x"}},
                       "--x\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhello\r\n--x--\r\n");
  EXPECT_EQ(shared.status, 303);
  EXPECT_EQ(shared.Header("Location"), "/?shared=0");

  // The policy the page runs under: its own files only, no inline script, never in a frame.
  std::string policy(kPagePolicy);
  for (const char* part : {"default-src 'self'", "script-src 'self'", "img-src 'self' blob: data:",
                           "connect-src 'self'", "frame-ancestors 'none'"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

TEST_F(WebAppTest, AFileNamedByItsETagIsAnswered304) {
  Answer page = Get("/");
  std::string etag = page.Header("ETag");
  ASSERT_FALSE(etag.empty());
  struct Case {
    std::string if_none_match;
    int status;
  };
  const Case cases[] = {
      {etag, 304},
      {"W/" + etag, 304},
      {"\"0000000000000000\", " + etag, 304},
      {"*", 304},
      {"\"0000000000000000\"", 200},
      {etag.substr(1, etag.size() - 2), 200},  // unquoted: another tag
  };
  for (const Case& c : cases) {
    Answer a = Get("/", {{"if-none-match", c.if_none_match}});
    EXPECT_EQ(a.status, c.status) << c.if_none_match;
    EXPECT_EQ(a.Header("ETag"), etag) << c.if_none_match;
    EXPECT_EQ(a.Header("Cache-Control"), "no-cache") << c.if_none_match;
    if (c.status == 304) {
      EXPECT_TRUE(a.raw.Body().empty()) << c.if_none_match;
    }
  }
}

TEST_F(WebAppTest, UnknownPathsOtherMethodsAndTraversalGetAPlainRefusal) {
  struct Case {
    const char* method;
    const char* path;  // as the transport decodes it
    int status;
  };
  const Case cases[] = {
      {"GET", "/nothing-here", 404},
      {"GET", "/app.js", 404},  // only under its digest name
      {"GET", "/../index.html", 404},
      {"GET", "/./index.html", 404},
      {"GET", "//index.html", 404},
      {"GET", "/index.html/", 404},
      {"GET", "/../../etc/passwd", 404},
      {"GET", "/..\\index.html", 404},
      {"GET", std::string("/index.html\0", 12).c_str(), 404},
      {"HEAD", "/nothing-here", 404},
      {"POST", "/", 405},
      {"PUT", "/index.html", 405},
      {"DELETE", "/manifest.webmanifest", 405},
      {"OPTIONS", "/", 405},
  };
  for (const Case& c : cases) {
    Answer a = Send(c.method, c.path, {{"origin", "https://elsewhere.example"}});
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.raw.content_type, "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(a.raw.Body().find('<'), std::string::npos) << c.path;
    EXPECT_EQ(a.Header("Content-Security-Policy"), std::string(kPagePolicy)) << c.path;
    if (c.status == 405) {
      EXPECT_EQ(a.Header("Allow"), "GET, HEAD") << c.path;
    }
  }
  // The interface keeps its own answers.
  for (const char* path : {"/api", "/api/nothing", "/api/../index.html"}) {
    Answer a = Get(path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_TRUE(a.body.contains("error")) << path;
  }
}

// ---- The session cookie ----

TEST_F(WebAppTest, SigningInFromTheOwnPageSetsAnHttpOnlyCookieAndNoTokenAScriptCanRead) {
  std::string token = RegisterFromPage("amy");
  ASSERT_EQ(token.size(), 43u);
  Answer login = Send("POST", "/api/auth/login", Own(), Account("amy").dump());
  ASSERT_EQ(login.status, 200);
  EXPECT_FALSE(login.body.contains("token"));
  EXPECT_EQ(login.body["user"]["username"], "amy");
  std::string cookie = login.Header("Set-Cookie");
  EXPECT_EQ(cookie, "vetrio_session=" + CookieToken(login) + "; Max-Age=31536000; Path=/api/; HttpOnly; SameSite=Strict");

  // The page's GETs carry no Origin: the browser's Sec-Fetch-Site stands for it.
  Headers get = {{"host", "192.0.2.10:8790"}, {"sec-fetch-site", "same-origin"}, {"cookie", "a=b; vetrio_session=" + token}};
  Answer sessions = Get("/api/me/sessions", get);
  ASSERT_EQ(sessions.status, 200) << sessions.raw.Body();
  ASSERT_EQ(sessions.body["sessions"].size(), 2u);
  for (const json& s : sessions.body["sessions"]) EXPECT_EQ(s["kind"], "browser");
  Headers post = Own();
  post.emplace_back("cookie", "vetrio_session=" + token);
  Answer created = Send("POST", "/api/todos", post, json{{"content", "买牛奶"}}.dump());
  EXPECT_EQ(created.status, 200) << created.raw.Body();
  EXPECT_EQ(Get("/api/todos", get).body["todos"].size(), 1u);
}

TEST_F(WebAppTest, TheCookieIsSecureWhenATrustedProxySaysHttps) {
  struct Case {
    const char* name;
    std::string peer;
    Headers headers;
    int status;
    bool cookie;
    bool secure;
  };
  const Case cases[] = {
      {"trusted proxy, https", "127.0.0.1",
       {{"host", "127.0.0.1:8790"}, {"x-forwarded-proto", "https"}, {"x-forwarded-host", "todo.example"},
        {"x-forwarded-for", "198.51.100.7"}, {"origin", "https://todo.example"}},
       200, true, true},
      {"trusted proxy, Host kept, Forwarded", "127.0.0.1",
       {{"host", "todo.example"}, {"forwarded", "for=198.51.100.7;proto=https"}, {"origin", "https://todo.example"}},
       200, true, true},
      {"trusted proxy, https on the default port", "127.0.0.1",
       {{"host", "todo.example:443"}, {"x-forwarded-proto", "https"}, {"origin", "https://todo.example"}}, 200, true,
       true},
      {"trusted proxy, http", "127.0.0.1",
       {{"host", "todo.example"}, {"x-forwarded-proto", "http"}, {"origin", "http://todo.example"}}, 200, true, false},
      // From any other peer the forwarded scheme is ignored: the page's origin is http.
      {"untrusted peer says https", "192.0.2.1",
       {{"host", "192.0.2.10:8790"}, {"x-forwarded-proto", "https"}, {"origin", "http://192.0.2.10:8790"}}, 200,
       true, false},
      {"untrusted peer, https origin", "192.0.2.1",
       {{"host", "192.0.2.10:8790"}, {"x-forwarded-proto", "https"}, {"origin", "https://192.0.2.10:8790"}}, 403,
       false, false},
      // A name not reached through the proxy may be another site's, rebound to this address.
      {"a name straight to the service", "192.0.2.1",
       {{"host", "rebound.example:8790"}, {"origin", "http://rebound.example:8790"}}, 403, false, false},
      {"an allowed name straight to the service", "192.0.2.1",
       {{"host", "nas.home:8790"}, {"origin", "http://nas.home:8790"}}, 200, true, false},
      {"an allowed page of another origin: the token, as before", "192.0.2.1",
       {{"host", "192.0.2.10:8790"}, {"origin", "https://other.example"}}, 200, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "user" + std::to_string(++n);
    Answer a = Send("POST", "/api/auth/register", c.headers, Account(name).dump(), c.peer);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw.Body();
    EXPECT_EQ(!CookieToken(a).empty(), c.cookie) << c.name;
    EXPECT_EQ(a.Header("Set-Cookie").ends_with("; Secure"), c.secure) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(a.body.contains("token"), !c.cookie) << c.name;
    }
  }
}

TEST_F(WebAppTest, TheCookieIsRefusedWithoutTheOwnOrigin) {
  std::string token = RegisterFromPage("amy");
  const std::string cookie = "vetrio_session=" + token;
  const std::string host = "192.0.2.10:8790";
  struct Case {
    const char* method;
    const char* path;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      // Changes need the page's own Origin.
      {"POST", "/api/todos", {{"host", host}, {"cookie", cookie}}, 403},
      {"POST", "/api/todos", {{"host", host}, {"cookie", cookie}, {"sec-fetch-site", "same-origin"}}, 403},
      {"POST", "/api/todos", {{"host", host}, {"cookie", cookie}, {"origin", "https://other.example"}}, 403},
      {"POST", "/api/todos", {{"host", host}, {"cookie", cookie}, {"origin", "http://192.0.2.10:8791"}}, 403},
      {"POST", "/api/todos", {{"host", host}, {"cookie", cookie}, {"origin", "https://192.0.2.10:8790"}}, 403},
      {"POST", "/api/todos", {{"host", host}, {"cookie", cookie}, {"origin", "null"}}, 403},
      {"POST", "/api/auth/logout", {{"host", host}, {"cookie", cookie}}, 403},
      {"POST", "/api/auth/password", {{"host", host}, {"cookie", cookie}, {"origin", "https://other.example"}}, 403},
      {"DELETE", "/api/todos/1", {{"host", host}, {"cookie", cookie}, {"sec-fetch-site", "same-origin"}}, 403},
      // Reads need the Origin or the browser's own word that the page is on this origin.
      {"GET", "/api/todos", {{"host", host}, {"cookie", cookie}}, 403},
      {"GET", "/api/todos", {{"host", host}, {"cookie", cookie}, {"sec-fetch-site", "cross-site"}}, 403},
      {"GET", "/api/todos", {{"host", host}, {"cookie", cookie}, {"sec-fetch-site", "same-site"}}, 403},
      {"GET", "/api/todos", {{"host", host}, {"cookie", cookie}, {"sec-fetch-site", "none"}}, 403},
      {"GET", "/api/todos", {{"host", host}, {"cookie", cookie}, {"origin", "http://192.0.2.10:8790"}}, 200},
      {"GET", "/api/todos", {{"host", host}, {"cookie", cookie}, {"sec-fetch-site", "same-origin"}}, 200},
      {"HEAD", "/api/images/1", {{"host", host}, {"cookie", cookie}, {"sec-fetch-site", "same-site"}}, 403},
  };
  for (const Case& c : cases) {
    Answer a = Send(c.method, c.path, c.headers, c.method == std::string("GET") ? "" : json{{"content", "x"}}.dump());
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << a.raw.Body();
  }
  // Nothing was written, the password stands and the session is still live.
  Headers own = Own();
  own.emplace_back("cookie", cookie);
  Answer todos = Get("/api/todos", own);
  ASSERT_EQ(todos.status, 200);
  EXPECT_TRUE(todos.body["todos"].empty());
  EXPECT_EQ(Send("POST", "/api/auth/login", Own(), Account("amy").dump()).status, 200);
}

TEST_F(WebAppTest, SigningOutClearsTheCookieAndEndsTheSession) {
  std::string token = RegisterFromPage("amy");
  Headers own = Own();
  own.emplace_back("cookie", "vetrio_session=" + token);
  // A wrong password is a 401 too, but the session goes on and the page keeps its cookie.
  Answer wrong = Send("POST", "/api/auth/password", own, json{{"oldPassword", "wrong1"}, {"newPassword", "secret2"}}.dump());
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.Header("Set-Cookie"), "");
  Answer changed = Send("POST", "/api/auth/password", own, json{{"oldPassword", "secret1"}, {"newPassword", "secret2"}}.dump());
  EXPECT_EQ(changed.status, 200) << changed.raw.Body();
  EXPECT_EQ(Get("/api/todos", own).status, 200);
  Answer out = Send("POST", "/api/auth/logout", own, "{}");
  ASSERT_EQ(out.status, 200) << out.raw.Body();
  EXPECT_EQ(out.Header("Set-Cookie"), "vetrio_session=; Max-Age=0; Path=/api/; HttpOnly; SameSite=Strict");
  // The ended session's cookie gets 401, and the browser is told to forget it.
  Answer after = Get("/api/todos", own);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.Header("Set-Cookie"), "vetrio_session=; Max-Age=0; Path=/api/; HttpOnly; SameSite=Strict");
  // Behind the TLS proxy the clearing cookie is Secure like the one it replaces.
  Headers proxied = {{"host", "todo.example"}, {"x-forwarded-proto", "https"}, {"origin", "https://todo.example"}};
  std::string secure_token = RegisterFromPage("bea", proxied, "127.0.0.1");
  proxied.emplace_back("cookie", "vetrio_session=" + secure_token);
  EXPECT_EQ(Send("POST", "/api/auth/logout", proxied, "{}", "127.0.0.1").Header("Set-Cookie"),
            "vetrio_session=; Max-Age=0; Path=/api/; HttpOnly; SameSite=Strict; Secure");
}

TEST_F(WebAppTest, TheDesktopClientsBearerTokenWorksAsBefore) {
  Headers desktop = {{"host", "127.0.0.2:8790"}, {"origin", "vetrio://localhost"}};
  Answer registered = Send("POST", "/api/auth/register", desktop, Account("amy").dump());
  ASSERT_EQ(registered.status, 200);
  std::string token = registered.body.value("token", "");
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(registered.Header("Set-Cookie"), "");
  desktop.emplace_back("authorization", "Bearer " + token);
  Answer sessions = Get("/api/me/sessions", desktop);
  ASSERT_EQ(sessions.status, 200);
  EXPECT_EQ(sessions.body["sessions"][0]["kind"], "desktop");
  // A bearer token stands on its own: no Origin rule, and a stray cookie does not get in its way.
  Headers program = {{"host", "127.0.0.2:8790"}, {"authorization", "Bearer " + token}, {"cookie", "vetrio_session=x"}};
  EXPECT_EQ(Send("POST", "/api/todos", program, json{{"content", "x"}}.dump()).status, 200);
  Answer out = Send("POST", "/api/auth/logout", desktop, "{}");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.Header("Set-Cookie"), "");
  EXPECT_EQ(Get("/api/todos", desktop).status, 401);
}

// ---- Through the real transport ----

// One request as raw bytes, the connection closed after; the whole answer.
std::string RawExchange(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char chunk[16384];
    while (true) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);  // the service closes after its answer
      if (n <= 0) break;
      answer.append(chunk, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return answer;
}

TEST(WebAppProcessTest, TheRealProgramServesThePageAndRefusesTraversal) {
  TempDir dir;
  ServiceProcess service({"--listen", "127.0.0.1:0", "--data", dir.path() + "/data"}, dir.path() + "/service.log");
  int port = service.WaitForPort();
  ASSERT_GT(port, 0) << ReadFile(dir.path() + "/service.log");
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  std::string script = Referenced(page->body, "src=\"(/app\\.[0-9a-f]{16}\\.js)\"");
  auto head = client.Head(script);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(SourceFile("ui/app.js").size()));
  EXPECT_EQ(head->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  auto again = client.Get("/", {{"If-None-Match", page->get_header_value("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());

  for (const char* target : {"/../index.html", "/%2e%2e/index.html", "/%2E%2E/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
                             "/.%2e/index.html", "/%2findex.html", "/index.html%00", "/%5c..%5cindex.html"}) {
    std::string answer =
        RawExchange(port, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 ")) << target << ":\n" << answer.substr(0, 200);
    EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << target;
    EXPECT_EQ(answer.find("<!doctype"), std::string::npos) << target;
  }
}

}  // namespace
}  // namespace vetrio::service::testing
