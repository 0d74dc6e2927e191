// The service's interface in process: accounts, sessions, items, pictures, capture and CORS,
// and what it does with hostile input.
#include <sqlite3.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "domain/pictures.h"
#include "postgres_server.h"
#include "service_fixture.h"
#include "store/postgres_store.h"

namespace vetrio::service::testing {
namespace {

constexpr int64_t kDay = 24LL * 3600 * 1000;

// Small real pictures of each kind (made with ImageMagick), larger than a thumbnail where said.
const char kJpeg400x200[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk/"
    "/2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCADIAZADASIAAhEBAxEB/"
    "8QAFwABAQEBAAAAAAAAAAAAAAAAAAECBv/EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAYAQEBAQEBAAAAAAAAAAAAAAAAAwQFB//EABYRAQEBAAAAAAAAAAAAAAAAAAAS"
    "Ef/aAAwDAQACEQMRAD8A58ZHKl6NTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0Mh"
    "JTQyElNDISU0MhJSCDRKFKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElIINEoUogSU"
    "ogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUgg0ShSiBJSiBJSiBJSiBJSiBJSiBJSi"
    "BJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJTIgvKFKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElK"
    "IElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElIINEo0ogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUogSUog"
    "SUogSUogSUogSUogSUogSUgyNEoU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0Mh"
    "JTQyElNDISUgg0ShSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSCDRKFKIElKIElKIElK"
    "IElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElIMjRKFNDISU0MhJTQyElNDISU0MhJTQyElNDISU0Mh"
    "JTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElNDISU0MhJTQyElIILyjSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSi"
    "BJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSiBJSCDRKFKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElKIElK"
    "IElKIElKIElKIElIAviOgBhoAYaAGGgBhoAYaAGGgBhoAYaAGGgBhoAYaAGGgBhoAYaAGGgBhoAYaAGGgBhoAYaAGGgBhoAYaAGGv//Z";
const char kPng300x100[] =
    "iVBORw0KGgoAAAANSUhEUgAAASwAAABkCAMAAAAL3/3yAAABLFBMVEX//wD8/QD5/AD3+wD0+QDy+ADv9wDs9gDq9ADn8wDl8gDi8ADg7wDd7gDa7QDY6wDV6gDT"
    "6QDQ5wDO5gDL5QDI5ADG4gDD4QDB4AC+3gC83QC53AC22wC02QCx2ACv1wCs1QCq1ACn0wCk0gCi0ACfzwCdzgCazACXywCVygCSyQCQxwCNxgCLxQCIwwCFwgCD"
    "wQCAwAB+vgB7vQB5vAB2uwBzuQBxuAButwBstQBptABnswBksgBhsABfrwBcrgBarABXqwBVqgBSqQBPpwBNpgBKpQBIowBFogBCoQBAoAA9ngA7nQA4nAA2mgAz"
    "mQAwmAAulwArlQAplAAmkwAkkQAhkAAejwAcjgAZjAAXiwAUigASiAAPhwAMhgAKhQAHgwAFggACgQAAgAAsmdcaAAABHklEQVR42u3BB0IIAABA0U+yScjMiIaG"
    "naxCZW8RWZHufwdX+Af470G8HdHYGY2BaOyKxmA0dkdjTzT2RmNfNPZH40A0DkbjUDQOR2MoGkeiMRyNo9E4Fo3j0RiJxolonIzGqWicjsaZaJyNxmg0zkXjfDQu"
    "RONiNMaicSkal6MxHo2JaExGYyoaV6IxHY2ZaMxGYy4aV6NxLRrXo3EjGjejcSsat6MxH4070ViIxt1o3IvG/Wg8iMbDaCxGYykaj6LxOBpPorEcjZVorEbjaTSe"
    "ReN5NF5E42U0XkXjdTTeRONtNN5F4300PkTjYzQ+RWMtGp+j8SUa69H4Go1v0diIxvdo/IjGz2j8isbvaGxG4080/kZjKxr/orEd7T/VMaoTW6ATgQAAAABJRU5E"
    "rkJggg==";
const char kWebp64x48[] =
    "UklGRlwAAABXRUJQVlA4IFAAAABQBQCdASpAADAAPqVKnUmmJSMhN+gAwBSJaQAW3LH/CnHynB0JGq3oMeaJjhKvUxqHbgAA/v9iPRjLger8Ka4sODadgiqF3LrM"
    "oyzUwAAAAA==";
const char kAnimatedGif200x100[] =
    "R0lGODlhyABkAPAAAP8AAAAAACH5BAAAAAAAIf8LTkVUU0NBUEUyLjADAQAAACwAAAAAyABkAAACroSPqcvtD6OctNqLs968+w+G4kiW5omm6sq27gvH8kzX9o3n"
    "+s73/g8MCofEovGITCqXzKbzCY1Kp9Sq9YrNarfcrvcLDovH5LL5jE6r1+y2+w2Py+f0uv2Oz+v3/L7/DxgoOEhYaHiImKi4yNjo+AgZKTlJWWl5iZmpucnZ6fkJ"
    "Gio6SlpqeoqaqrrK2ur6ChsrO0tba3uLm6u7y9vr+wscLDxMXGx8jJysvIxWAAAh+QQAAAAAACwAAAAAyABkAIAAAP8AAAACroSPqcvtD6OctNqLs968+w+G4kiW"
    "5omm6sq27gvH8kzX9o3n+s73/g8MCofEovGITCqXzKbzCY1Kp9Sq9YrNarfcrvcLDovH5LL5jE6r1+y2+w2Py+f0uv2Oz+v3/L7/DxgoOEhYaHiImKi4yNjo+AgZ"
    "KTlJWWl5iZmpucnZ6fkJGio6SlpqeoqaqrrK2ur6ChsrO0tba3uLm6u7y9vr+wscLDxMXGx8jJysvIxWAAA7";
// A 69-byte PNG whose header claims 20000×20000 pixels.
const char kHugePngHeader[] = "iVBORw0KGgoAAAANSUhEUgAATiAAAE4gCAIAAABsEtFuAAAADElEQVR4nGNgoD0AAABkAAGGZDw1AAAAAElFTkSuQmCC";

std::string Base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[n & 63] : '=';
  }
  return out;
}

// The first `count` bytes of a picture, as base64.
std::string Cut(const char* base64, size_t count) { return Base64(DecodeBase64(base64)->substr(0, count)); }

// GET `path` with `query` (without "?") as `token`'s caller, conditional on `tag` when given.
Answer Get(Service& api, const std::string& path, const std::string& query, const std::string& token,
           const std::string& tag = "") {
  HttpRequest request;
  request.method = "GET";
  request.path = path;
  request.query = query;
  if (!token.empty()) request.authorization = "Bearer " + token;
  request.if_none_match = tag;
  request.remote_address = "192.0.2.1";
  HttpResponse response = api.Handle(request);
  return Answer{response.status, json::parse(response.Body(), nullptr, false), response};
}

// Width and height of a WebP image from its first chunk; {0, 0} when it is not one.
std::pair<int, int> WebpSize(const std::string& b) {
  auto byte = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(b[i])); };
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return {0, 0};
  std::string chunk = b.substr(12, 4);
  if (chunk == "VP8 ") return {(byte(26) | byte(27) << 8) & 0x3fff, (byte(28) | byte(29) << 8) & 0x3fff};
  if (chunk == "VP8X") return {1 + (byte(24) | byte(25) << 8 | byte(26) << 16), 1 + (byte(27) | byte(28) << 8 | byte(29) << 16)};
  if (chunk == "VP8L") {
    uint32_t bits = static_cast<uint32_t>(byte(21) | byte(22) << 8 | byte(23) << 16 | byte(24) << 24);
    return {static_cast<int>(bits & 0x3fff) + 1, static_cast<int>((bits >> 14) & 0x3fff) + 1};
  }
  return {0, 0};
}

TEST_F(ServiceTest, RegisterThenSignInWithAnyCaseOfTheName) {
  Answer reg = Call("POST", "/api/auth/register", json{{"username", "  Amy "}, {"password", "secret1"},
                                                      {"displayName", "艾米"}});
  ASSERT_EQ(reg.status, 200);
  EXPECT_EQ(reg.body["token"].get<std::string>().size(), 43u);
  EXPECT_EQ(reg.body["user"], (json{{"id", "1"}, {"username", "Amy"}, {"displayName", "艾米"}}));

  for (const char* name : {"Amy", "AMY", "ａｍｙ"}) {
    Answer login = Call("POST", "/api/auth/login", json{{"username", name}, {"password", "secret1"}});
    EXPECT_EQ(login.status, 200) << name;
    EXPECT_EQ(login.body["user"]["username"], "Amy");
    EXPECT_NE(login.body["token"], reg.body["token"]);
  }
  Answer taken = Call("POST", "/api/auth/register", json{{"username", "ＡＭＹ"}, {"password", "secret2"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body["error"], "用户名已被注册");
  EXPECT_EQ(Call("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "Secret1"}}).status, 401);
}

TEST_F(ServiceTest, RegistrationRefusesBadInputWithAReason) {
  struct Case {
    json body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{{"username", "a"}, {"password", "secret1"}}, 400, "用户名需要 2 到 24 个字符"},
      {{{"username", std::string(25, 'a')}, {"password", "secret1"}}, 400, "用户名需要 2 到 24 个字符"},
      {{{"username", "amy\nroot"}, {"password", "secret1"}}, 400, "字段 username 含有控制字符"},
      {{{"username", "amy"}, {"password", "12345"}}, 400, "密码至少 6 位"},
      {{{"username", 42}, {"password", "secret1"}}, 400, "字段 username 的类型不对"},
      {{{"username", "amy"}, {"password", nullptr}}, 400, "字段 password 的类型不对"},
      {json::array({"amy", "secret1"}), 400, "请求体必须是 JSON 对象"},
  };
  for (const Case& c : cases) {
    Answer a = Call("POST", "/api/auth/register", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump();
    EXPECT_EQ(a.body["error"], c.error) << c.body.dump();
  }
  Answer broken = CallRaw("POST", "/api/auth/register", std::string(R"({"username": "amy", )"));
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body["error"], "请求体不是有效的 JSON");
  // A lone surrogate is not text.
  EXPECT_EQ(CallRaw("POST", "/api/auth/register", std::string(R"({"username":"\ud800x","password":"secret1"})")).status,
            400);
}

class ClosedRegistrationTest : public ServiceTest {
  ServiceOptions Options() override {
    ServiceOptions o;
    o.registration_open = false;
    return o;
  }
};

TEST_F(ClosedRegistrationTest, RegistrationIsRefused) {
  Answer a = Call("POST", "/api/auth/register", json{{"username", "amy"}, {"password", "secret1"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body["error"], "本服务未开放注册，请联系管理员");
}

TEST_F(ServiceTest, FailedSignInsAreLimitedPerNameAndPerAddress) {
  Register("amy");
  Register("bob");
  auto login = [&](const char* name, const char* password, const char* address) {
    return CallRaw("POST", "/api/auth/login", json{{"username", name}, {"password", password}}.dump(), "", address)
        .status;
  };
  // Successful sign-ins do not count.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(login("amy", "secret1", "192.0.2.1"), 200);
  // Failures for one name from many addresses never close it to the owner's address.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(login("amy", "wrong!", ("198.51.100." + std::to_string(i)).c_str()), 401);
  EXPECT_EQ(login("amy", "secret1", "192.0.2.1"), 200);
  EXPECT_EQ(login("bob", "secret1", "192.0.2.1"), 200);
  now_ += 61'000;

  // Ten failures from one address close it for every name.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(login(("nobody" + std::to_string(i)).c_str(), "x", "203.0.113.9"), 401);
  EXPECT_EQ(login("bob", "secret1", "203.0.113.9"), 429);
  EXPECT_EQ(login("bob", "secret1", "203.0.113.10"), 200);
}

TEST_F(ServiceTest, ConcurrentSignInsFromOneAddressAreBounded) {
  Register("amy");
  std::map<int, int> statuses;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000 / 16 + 1; ++i) {
        int status = Call("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "guess"}}).status;
        std::lock_guard lock(mutex);
        statuses[status]++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[401], 10);  // only ten ever reached the password check
  EXPECT_EQ(statuses[401] + statuses[429], 16 * (1000 / 16 + 1));
}

TEST_F(ServiceTest, PasswordChangeEndsTheOtherSessions) {
  std::string first = Register("amy", "secret1");
  std::string second = Call("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "secret1"}})
                           .body["token"];
  Answer wrong = Call("POST", "/api/auth/password", json{{"oldPassword", "nope"}, {"newPassword", "secret2"}}, first);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body["error"], "原密码不正确");
  EXPECT_EQ(Call("POST", "/api/auth/password", json{{"oldPassword", "secret1"}, {"newPassword", "12"}}, first).status,
            400);

  Answer ok = Call("POST", "/api/auth/password", json{{"oldPassword", "secret1"}, {"newPassword", "secret2"}}, first);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Call("GET", "/api/todos", nullptr, first).status, 200);
  Answer ended = Call("GET", "/api/todos", nullptr, second);
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.body["error"], "登录已过期，请重新登录");
  EXPECT_EQ(Call("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "secret1"}}).status, 401);
  EXPECT_EQ(Call("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "secret2"}}).status, 200);
}

TEST_F(ServiceTest, SessionsEndAfterThirtyIdleDays) {
  std::string token = Register("amy");
  now_ += 29 * kDay;
  EXPECT_EQ(Call("GET", "/api/todos", nullptr, token).status, 200);  // use resets the idle time
  now_ += 29 * kDay;
  EXPECT_EQ(Call("GET", "/api/todos", nullptr, token).status, 200);
  now_ += 31 * kDay;
  EXPECT_EQ(Call("GET", "/api/todos", nullptr, token).status, 401);
  now_ -= 31 * kDay;  // the session is gone, not merely out of date
  EXPECT_EQ(Call("GET", "/api/todos", nullptr, token).status, 401);
}

TEST_F(ServiceTest, TokensThatAreNotSessionsAreRefused) {
  Register("amy");
  for (const std::string& header : std::vector<std::string>{"", "Bearer", "Bearer ", "Basic abc",
                                                            "Bearer " + std::string(43, 'A'), "Bearer ' OR 1=1 --",
                                                            "bearer " + std::string(43, 'A')}) {
    HttpRequest request{"GET", "/api/todos", "", header, "", "", "192.0.2.1", "", {}};
    EXPECT_EQ(api_->Handle(request).status, 401) << header;
  }
}

TEST_F(ServiceTest, ModelSettingsAreKeptSealedAndReturnedToTheirAccountOnly) {
  std::string amy = Register("amy");
  std::string bob = Register("bob");
  json ai = {{"baseUrl", "https://api.example.com/v1"}, {"model", "m-1"}, {"apiKey", "sk-very-secret-key"}};
  Answer saved = Call("PATCH", "/api/me", json{{"displayName", " 艾米 "}, {"ai", ai}}, amy);
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, (json{{"displayName", "艾米"}, {"ai", ai}}));

  Answer login = Call("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "secret1"}});
  EXPECT_EQ(login.body["user"]["ai"], ai);
  EXPECT_EQ(login.body["user"]["displayName"], "艾米");
  Answer other = Call("POST", "/api/auth/login", json{{"username", "bob"}, {"password", "secret1"}});
  EXPECT_FALSE(other.body["user"].contains("ai"));

  // The key is not in the database file in the clear.
  store_.reset();
  std::ifstream file(dir_.path() + "/vetrio.db", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::ifstream wal(dir_.path() + "/vetrio.db-wal", std::ios::binary);
  bytes += std::string((std::istreambuf_iterator<char>(wal)), {});
  EXPECT_EQ(bytes.find("sk-very-secret-key"), std::string::npos);
  EXPECT_NE(bytes.find("api.example.com"), std::string::npos);
  store_ = std::make_unique<SqliteStore>(dir_.path() + "/vetrio.db");
  api_ = std::make_unique<Service>(*store_, key_, ServiceOptions{}, [this] { return now_.load(); });

  Answer cleared = Call("PATCH", "/api/me", json{{"ai", nullptr}}, amy);
  EXPECT_EQ(cleared.body, (json{{"displayName", "艾米"}}));
  Answer bad = Call("PATCH", "/api/me", json{{"ai", {{"baseUrl", "file:///etc/passwd"}}}}, amy);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "模型地址需以 http:// 或 https:// 开头");
  (void)bob;
}

TEST_F(ServiceTest, ItemsKeepEveryFieldAndAPatchChangesOnlyWhatItCarries) {
  std::string token = Register("amy");
  json body = {{"content", "交房租"},   {"timeMillis", 1'800'000'360'000}, {"timeText", "明天中午"},
               {"location", "银行"},    {"importance", "high"},            {"necessity", "must"},
               {"note", "第一行\n第二行"}, {"completedAt", nullptr},         {"imageBase64", nullptr},
               {"imagesBase64", json::array()}};
  Answer created = Call("POST", "/api/todos", body, token);
  ASSERT_EQ(created.status, 200) << created.body.dump();
  json todos = Todos(token);
  ASSERT_EQ(todos.size(), 1u);
  json item = todos[0];
  EXPECT_TRUE(item["id"].is_string());
  for (const char* field : {"content", "timeMillis", "timeText", "location", "importance", "necessity", "note"}) {
    EXPECT_EQ(item[field], body[field]) << field;
  }
  EXPECT_EQ(item["completedAt"], nullptr);
  EXPECT_EQ(item["imageUrls"], json::array());
  EXPECT_EQ(item["createdAt"], now_.load());

  now_ += 1000;
  std::string path = "/api/todos/" + item["id"].get<std::string>();
  ASSERT_EQ(Call("PATCH", path, json{{"completedAt", now_.load()}}, token).status, 200);
  json toggled = Todos(token)[0];
  EXPECT_EQ(toggled["completedAt"], now_.load());
  EXPECT_EQ(toggled["updatedAt"], now_.load());
  for (const char* field : {"content", "timeMillis", "timeText", "location", "importance", "necessity", "note"}) {
    EXPECT_EQ(toggled[field], body[field]) << field;
  }
  ASSERT_EQ(Call("PATCH", path, json{{"location", nullptr}, {"completedAt", nullptr}}, token).status, 200);
  json reopened = Todos(token)[0];
  EXPECT_EQ(reopened["location"], nullptr);
  EXPECT_EQ(reopened["completedAt"], nullptr);
  EXPECT_EQ(reopened["note"], body["note"]);

  EXPECT_EQ(Call("DELETE", path, nullptr, token).status, 200);
  EXPECT_EQ(Todos(token), json::array());
  Answer gone = Call("PATCH", path, json{{"content", "x"}}, token);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body["error"], "待办不存在");
  EXPECT_EQ(Call("DELETE", path, nullptr, token).status, 404);
}

TEST_F(ServiceTest, WriteBodiesAreCheckedFieldByField) {
  std::string token = Register("amy");
  struct Case {
    json body;
    std::string error;
  };
  const Case cases[] = {
      {{{"content", "  "}}, "内容不能为空"},
      {{{"note", "x"}}, "内容不能为空"},
      {{{"content", 5}}, "字段 content 的类型不对"},
      {{{"content", "a"}, {"timeMillis", "tomorrow"}}, "字段 timeMillis 的类型不对"},
      {{{"content", "a"}, {"timeMillis", 1e300}}, "字段 timeMillis 不是有效的时间"},
      {{{"content", "a"}, {"importance", "urgent"}}, "字段 importance 只能是 high、medium、low"},
      {{{"content", "a"}, {"necessity", 1}}, "字段 necessity 只能是 must、should、optional"},
      {{{"content", "a"}, {"note", json::object()}}, "字段 note 的类型不对"},
      {{{"content", "a"}, {"imagesBase64", "abc"}}, "字段 imagesBase64 的类型不对"},
      {{{"content", "a"}, {"imagesBase64", json::array({kPngBase64, kPngBase64, kPngBase64, kPngBase64, kPngBase64})}},
       "每个待办最多 4 张图片"},
      {{{"content", std::string(2001, 'x')}}, "字段 content 太长（最多 2000 字）"},
      {{{"content", std::string("a\0b", 3)}}, "字段 content 含有控制字符"},
  };
  for (const Case& c : cases) {
    Answer a = Call("POST", "/api/todos", c.body, token);
    EXPECT_EQ(a.status, 400) << c.body.dump();
    EXPECT_EQ(a.body["error"], c.error) << c.body.dump();
  }
  EXPECT_EQ(Todos(token), json::array());  // nothing half-written
}

TEST_F(ServiceTest, SqlInEveryTextFieldIsKeptAsText) {
  std::string token = Register("a');DROP--");
  const std::string sql = "x'); DELETE FROM todos; --\"";
  json body = {{"content", sql}, {"timeText", sql}, {"location", sql}, {"note", sql}, {"sourceText", sql}};
  ASSERT_EQ(Call("POST", "/api/todos", body, token).status, 200);
  ASSERT_EQ(Call("PATCH", "/api/me", json{{"displayName", sql}, {"ai", {{"model", sql}, {"apiKey", sql}}}}, token)
                .status,
            200);
  json item = Todos(token)[0];
  for (const char* field : {"content", "timeText", "location", "note", "sourceText"}) EXPECT_EQ(item[field], sql);
  EXPECT_EQ(Call("PATCH", "/api/todos/1 OR 1=1", json{{"content", "x"}}, token).status, 404);
  Answer login = Call("POST", "/api/auth/login", json{{"username", "a');DROP--"},
                                                     {"password", "secret1"}});
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body["user"]["ai"]["apiKey"], sql);
}

TEST_F(ServiceTest, AnotherAccountsItemsAndPicturesDoNotExistForYou) {
  std::string amy = Register("amy");
  std::string bob = Register("bob");
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "amy's"}, {"imagesBase64", {kPngBase64}}}, amy).status, 200);
  json item = Todos(amy)[0];
  std::string path = "/api/todos/" + item["id"].get<std::string>();
  std::string image = item["imageUrl"];

  Answer patch = Call("PATCH", path, json{{"content", "bob was here"}}, bob);
  EXPECT_EQ(patch.status, 404);
  EXPECT_EQ(patch.body["error"], "待办不存在");
  EXPECT_EQ(Call("DELETE", path, nullptr, bob).status, 404);
  Answer picture = Call("GET", image, nullptr, bob);
  EXPECT_EQ(picture.status, 404);
  EXPECT_EQ(picture.body["error"], "图片不存在");
  EXPECT_EQ(Todos(bob), json::array());
  EXPECT_EQ(Todos(amy)[0]["content"], "amy's");
  EXPECT_EQ(Call("GET", image, nullptr, amy).status, 200);
}

TEST_F(ServiceTest, PicturesAreServedToTheirOwnerWithTheirSniffedType) {
  std::string token = Register("amy");
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "p"}, {"imagesBase64", {kPngBase64, kGifBase64}}}, token)
                .status,
            200);
  json item = Todos(token)[0];
  ASSERT_EQ(item["imageUrls"].size(), 2u);
  EXPECT_EQ(item["imageUrl"], item["imageUrls"][0]);
  Answer png = Call("GET", item["imageUrls"][0], nullptr, token);
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.raw.content_type, "image/png");
  EXPECT_EQ(png.raw.body, *DecodeBase64(kPngBase64));
  EXPECT_EQ(png.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(png.Header("Cache-Control"), "private");
  std::string etag = png.Header("ETag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(Call("GET", item["imageUrls"][1], nullptr, token).raw.content_type, "image/gif");
  EXPECT_EQ(Call("GET", item["imageUrls"][0]).status, 401);

  HttpRequest again{"GET", item["imageUrls"][0], "", "Bearer " + token, "", etag, "192.0.2.1", "", {}};
  HttpResponse cached = api_->Handle(again);
  EXPECT_EQ(cached.status, 304);
  EXPECT_TRUE(cached.body.empty());

  // A PATCH without image fields keeps them; one with them replaces them.
  std::string path = "/api/todos/" + item["id"].get<std::string>();
  ASSERT_EQ(Call("PATCH", path, json{{"content", "q"}}, token).status, 200);
  EXPECT_EQ(Todos(token)[0]["imageUrls"], item["imageUrls"]);
  ASSERT_EQ(Call("PATCH", path, json{{"imageBase64", kGifBase64}}, token).status, 200);
  json replaced = Todos(token)[0];
  ASSERT_EQ(replaced["imageUrls"].size(), 1u);
  EXPECT_EQ(Call("GET", replaced["imageUrl"], nullptr, token).raw.content_type, "image/gif");
  EXPECT_EQ(Call("GET", item["imageUrls"][0], nullptr, token).status, 404);  // the old ones are gone
  ASSERT_EQ(Call("PATCH", path, json{{"imageBase64", nullptr}, {"imagesBase64", json::array()}}, token).status, 200);
  EXPECT_EQ(Todos(token)[0]["imageUrls"], json::array());
  EXPECT_FALSE(Todos(token)[0].contains("imageUrl"));
}

TEST_F(ServiceTest, OnlyRealPicturesWithinTheSizeAreAccepted) {
  std::string token = Register("amy");
  const std::string kUndecodable = "图片无法解码，只支持 PNG、JPEG、GIF 或 WebP 图片";
  struct Case {
    std::string picture;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {Base64("\x7f" "ELF\x02\x01\x01 an executable"), 400, "只支持 PNG、JPEG、GIF 或 WebP 图片"},
      {Base64("<svg onload=alert(1)>"), 400, "只支持 PNG、JPEG、GIF 或 WebP 图片"},
      {"not base64 at all!", 400, "图片不是有效的 base64 数据"},
      {"", 400, "图片不是有效的 base64 数据"},
      {Base64("\x89PNG\r\n\x1a\n" + std::string(kMaxPictureBytes, 'x')), 413, "图片太大（每张最多 8 MB）"},
      // Bytes that only begin like a picture.
      {Base64("\xFF\xD8\xFF\xE0MZ\x90 program"), 400, kUndecodable},
      {Base64("\x89PNG\r\n\x1a\n" + std::string(4000, 'x')), 400, kUndecodable},
      {Base64("GIF89a" + std::string(100, '\0')), 400, kUndecodable},
      // Cut short: the header reads, the pixels do not.
      {Cut(kPng300x100, 400), 400, kUndecodable},
      {Cut(kJpeg400x200, 700), 400, kUndecodable},
      {Cut(kAnimatedGif200x100, 60), 400, kUndecodable},
      {Cut(kWebp64x48, 60), 400, kUndecodable},
      // A PNG with a corrupt checksum in its pixel data.
      {"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==", 400, kUndecodable},
      // A tiny file claiming 400 million pixels, refused from its header alone.
      {kHugePngHeader, 413, "图片像素太多（最多 4000 万像素）"},
  };
  for (const Case& c : cases) {
    Answer a = Call("POST", "/api/todos", json{{"content", "x"}, {"imagesBase64", {c.picture}}}, token);
    EXPECT_EQ(a.status, c.status) << c.picture.substr(0, 30);
    EXPECT_EQ(a.body["error"], c.error) << c.picture.substr(0, 30);
    Answer ingest = Call("POST", "/api/ingest", json{{"images", {c.picture}}}, token);
    EXPECT_EQ(ingest.status, c.status) << c.picture.substr(0, 30);
    EXPECT_EQ(ingest.body["error"], c.error);
  }
  // One bad picture among good ones keeps the whole item out.
  Answer mixed = Call("POST", "/api/todos",
                      json{{"content", "x"}, {"imagesBase64", {kPngBase64, Cut(kPng300x100, 400)}}}, token);
  EXPECT_EQ(mixed.status, 400);
  EXPECT_EQ(Todos(token), json::array());

  struct Good {
    const char* picture;
    const char* mime;
  };
  for (const Good& g : {Good{kPngBase64, "image/png"}, Good{kPng300x100, "image/png"}, Good{kJpeg400x200, "image/jpeg"},
                        Good{kGifBase64, "image/gif"}, Good{kAnimatedGif200x100, "image/gif"},
                        Good{kWebp64x48, "image/webp"}}) {
    Answer a = Call("POST", "/api/todos", json{{"content", g.mime}, {"imagesBase64", {g.picture}}}, token);
    ASSERT_EQ(a.status, 200) << g.mime << " " << a.body.dump();
    Answer served = Call("GET", a.body["todo"]["imageUrl"], nullptr, token);
    EXPECT_EQ(served.raw.content_type, g.mime);
    EXPECT_EQ(served.raw.body, *DecodeBase64(g.picture));
    EXPECT_EQ(served.Header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(ServiceTest, ThumbnailsAreSmallWebpCopiesWithTagsOfTheirOwn) {
  std::string amy = Register("amy");
  Answer created = Call("POST", "/api/todos",
                        json{{"content", "p"},
                             {"imagesBase64", {kJpeg400x200, kPng300x100, kAnimatedGif200x100, kWebp64x48}}},
                        amy);
  ASSERT_EQ(created.status, 200) << created.body.dump();
  json urls = created.body["todo"]["imageUrls"];
  ASSERT_EQ(urls.size(), 4u);
  // The longer side shrunk to 160, the other in proportion; small pictures keep their size.
  const std::pair<int, int> sizes[] = {{160, 80}, {160, 53}, {160, 80}, {64, 48}};
  for (size_t i = 0; i < urls.size(); ++i) {
    std::string url = urls[i];
    Answer full = Call("GET", url, nullptr, amy);
    Answer thumb = Get(*api_, url, "size=thumb", amy);
    ASSERT_EQ(thumb.status, 200) << url;
    EXPECT_EQ(thumb.raw.content_type, "image/webp");
    EXPECT_EQ(WebpSize(thumb.raw.body), sizes[i]) << url;
    EXPECT_LT(thumb.raw.body.size(), 2048u);
    EXPECT_EQ(thumb.Header("Cache-Control"), "private");
    EXPECT_EQ(thumb.Header("X-Content-Type-Options"), "nosniff");
    std::string tag = thumb.Header("ETag");
    ASSERT_FALSE(tag.empty());
    EXPECT_NE(tag, full.Header("ETag"));

    Answer cached = Get(*api_, url, "size=thumb", amy, tag);
    EXPECT_EQ(cached.status, 304);
    EXPECT_TRUE(cached.raw.Body().empty());
    // The full picture's tag does not answer for its thumbnail, nor the thumbnail's for it.
    EXPECT_EQ(Get(*api_, url, "size=thumb", amy, full.Header("ETag")).status, 200);
    EXPECT_EQ(Get(*api_, url, "", amy, tag).status, 200);
  }

  std::string url = urls[0];
  for (const char* query : {"size=big", "size=", "size", "size=THUMB", "x=1&size=full"}) {
    Answer answer = Get(*api_, url, query, amy);
    EXPECT_EQ(answer.status, 400) << query;
    EXPECT_NE(answer.body.value("error", "").find("size"), std::string::npos) << query;
  }
  EXPECT_EQ(Get(*api_, url, "v=2", amy).raw.content_type, "image/jpeg");  // no size: the full picture

  std::string bob = Register("bob");
  Answer theirs = Get(*api_, url, "size=thumb", bob);
  EXPECT_EQ(theirs.status, 404);
  EXPECT_EQ(theirs.body["error"], "图片不存在");
  EXPECT_EQ(Get(*api_, "/api/images/nosuch", "size=thumb", amy).status, 404);
  EXPECT_EQ(Get(*api_, url, "size=thumb", "").status, 401);
}

TEST_F(ServiceTest, APictureStoredWithoutAThumbnailGetsOneAtItsFirstRequest) {
  std::string token = Register("amy");
  const int64_t account = 1;  // the first account registered
  // As the store holds pictures kept before thumbnails were made: no thumbnail bytes.
  NewTodo old;
  old.todo.content = "old";
  old.images.push_back({"image/jpeg", "\"old\"", *DecodeBase64(kJpeg400x200)});
  std::vector<NewTodo> items;
  items.push_back(std::move(old));
  std::string id = store_->AddTodos(account, std::move(items), now_.load()).at(0).image_ids.at(0);
  ASSERT_TRUE(store_->ImageThumbnail(account, id)->bytes.empty());

  Answer first = Get(*api_, "/api/images/" + id, "size=thumb", token);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.raw.content_type, "image/webp");
  EXPECT_EQ(WebpSize(first.raw.body), (std::pair<int, int>{160, 80}));
  auto kept = store_->ImageThumbnail(account, id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bytes, first.raw.body);
  EXPECT_EQ(kept->etag, first.Header("ETag"));
  EXPECT_EQ(Get(*api_, "/api/images/" + id, "size=thumb", token).raw.body, first.raw.body);
  EXPECT_EQ(Call("GET", "/api/images/" + id, nullptr, token).raw.body, *DecodeBase64(kJpeg400x200));

  // One kept before pictures were decoded, which no longer decodes: served in full, without a thumbnail.
  NewTodo broken;
  broken.todo.content = "broken";
  broken.images.push_back({"image/jpeg", "\"b\"", "\xFF\xD8\xFF\xE0MZ\x90 program"});
  items.clear();
  items.push_back(std::move(broken));
  std::string broken_id = store_->AddTodos(account, std::move(items), now_.load()).at(0).image_ids.at(0);
  EXPECT_EQ(Get(*api_, "/api/images/" + broken_id, "size=thumb", token).status, 404);
  EXPECT_EQ(Call("GET", "/api/images/" + broken_id, nullptr, token).status, 200);
}

TEST_F(ServiceTest, IngestMakesOneItemPerPieceOrPicture) {
  std::string token = Register("amy");
  Answer text = Call("POST", "/api/ingest", json{{"text", " 买牛奶；给王总回电话;交报告。\n\n  遛狗 \r\n"}}, token);
  ASSERT_EQ(text.status, 200);
  EXPECT_EQ(text.body, (json{{"count", 4}, {"recognizer", "offline"}}));
  json todos = Todos(token);
  std::vector<std::string> contents;
  // The capture's whole text is kept once, in its first item; the others keep their own clause.
  EXPECT_EQ(todos[0]["sourceText"], "买牛奶；给王总回电话;交报告。\n\n  遛狗");
  EXPECT_EQ(todos[1]["sourceText"], "给王总回电话");
  EXPECT_EQ(todos[3]["sourceText"], "遛狗");
  for (const json& t : todos) {
    contents.push_back(t["content"]);
    EXPECT_EQ(t["importance"], "medium");
    EXPECT_EQ(t["necessity"], "should");
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"买牛奶", "给王总回电话", "交报告", "遛狗"}));

  Answer pictures = Call("POST", "/api/ingest", json{{"images", {kPngBase64, kGifBase64}}}, token);
  EXPECT_EQ(pictures.body, (json{{"count", 2}, {"recognizer", "offline"}}));
  todos = Todos(token);
  ASSERT_EQ(todos.size(), 6u);
  std::string first = todos[4]["content"];
  EXPECT_TRUE(first.starts_with("图片待办 · ")) << first;
  EXPECT_EQ(todos[5]["content"], first + " (2)");
  EXPECT_EQ(todos[5]["imageUrls"].size(), 1u);

  for (const json& empty : {json{{"text", "  ；。\n"}}, json::object(), json{{"text", nullptr}}}) {
    Answer a = Call("POST", "/api/ingest", empty, token);
    EXPECT_EQ(a.status, 400) << empty.dump();
    EXPECT_EQ(a.body["error"], "没有可识别的内容");
  }
  EXPECT_EQ(Call("POST", "/api/ingest", json{{"images", "abc"}}, token).status, 400);
  EXPECT_EQ(Todos(token).size(), 6u);
}

// Each engine keeps a picture's thumbnail beside it, and one given later to a picture that had none.
TEST(ThumbnailStoreTest, BothEnginesKeepThumbnailsAndTakeOnesMadeLater) {
  TempDir dir;
  std::vector<std::unique_ptr<Store>> stores;
  stores.push_back(std::make_unique<SqliteStore>(dir.path() + "/vetrio.db"));
  std::string why;
  if (PostgresServer* server = PostgresServer::Shared(&why)) {
    stores.push_back(std::make_unique<PostgresStore>(server->NewDatabase(), ""));
  } else {
    std::fprintf(stderr, "the PostgreSQL store is not checked here: %s\n", why.c_str());  // as its own tests skip
  }
  auto picture = DecodePicture(kJpeg400x200);
  ASSERT_TRUE(picture.ok());
  for (auto& store : stores) {
    Account account;
    account.username = account.username_key = "amy";
    account.password_hash = "x";
    int64_t amy = *store->CreateAccount(account, 1);
    NewTodo item;
    item.todo.content = "p";
    item.images.push_back(*picture);
    item.images.push_back(Picture{"image/png", "\"old\"", *DecodeBase64(kPngBase64), {}});
    std::vector<NewTodo> items;
    items.push_back(std::move(item));
    std::vector<std::string> ids = store->AddTodos(amy, std::move(items), 1).at(0).image_ids;
    ASSERT_EQ(ids.size(), 2u);

    auto kept = store->ImageThumbnail(amy, ids[0]);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, picture->thumbnail.bytes);
    EXPECT_EQ(kept->etag, picture->thumbnail.etag);
    EXPECT_EQ(kept->mime, "image/webp");
    EXPECT_TRUE(store->Image(amy, ids[0])->thumbnail.bytes.empty());  // the full picture comes alone
    EXPECT_TRUE(store->ImageThumbnail(amy, ids[1])->bytes.empty());
    EXPECT_FALSE(store->ImageThumbnail(amy + 1, ids[0]));

    int64_t version = store->TodosVersion(amy);
    Thumbnail later{"image/webp", "\"tlater\"", "webp bytes"};
    store->SetImageThumbnail(amy + 1, ids[1], later);  // another account's: nothing
    EXPECT_TRUE(store->ImageThumbnail(amy, ids[1])->bytes.empty());
    store->SetImageThumbnail(amy, ids[1], later);
    EXPECT_EQ(store->ImageThumbnail(amy, ids[1])->bytes, "webp bytes");
    EXPECT_EQ(store->ImageThumbnail(amy, ids[1])->etag, "\"tlater\"");
    EXPECT_EQ(store->TodosVersion(amy), version) << "the list is unchanged";
    store->SetImageThumbnail(amy, "gone", later);  // harmless
  }
}

// Captures read in a time zone of their own, whatever the machine's.
class ShanghaiCaptureTest : public ServiceTest {
  ServiceOptions Options() override {
    ServiceOptions options;
    options.time_zone = "Asia/Shanghai";
    return options;
  }
};

TEST_F(ShanghaiCaptureTest, PicturesOfEachCaptureAreTitledByItsLocalTime) {
  std::string token = Register("amy");
  // 2027-01-15 08:00 UTC: 16:00 in Shanghai.
  ASSERT_EQ(Call("POST", "/api/ingest", json{{"images", {kPngBase64, kGifBase64, kWebp64x48}}}, token).status, 200);
  now_ += 2 * kDay + 9 * 3600 * 1000 + 5 * 60 * 1000;  // 2027-01-18 01:05 in Shanghai
  ASSERT_EQ(Call("POST", "/api/ingest", json{{"text", "交房租"}, {"images", {kPngBase64}}}, token).status, 200);
  std::vector<std::string> titles;
  for (const json& t : Todos(token)) titles.push_back(t["content"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"图片待办 · 1月15日 16:00", "图片待办 · 1月15日 16:00 (2)",
                                              "图片待办 · 1月15日 16:00 (3)", "交房租", "图片待办 · 1月18日 01:05"}));
}

// A time in words is read when it is saved, in the service's time zone at the service's clock.
TEST_F(ShanghaiCaptureTest, WordsInTimeTextGiveTheItemItsTimeUnlessATimeIsSent) {
  std::string token = Register("amy");
  const int64_t now = now_;  // 2027-01-15 16:00 in Shanghai
  const int64_t hour = 3600 * 1000;
  const int64_t day_after_9am = now + 41 * hour, tomorrow_3pm = now + 23 * hour, set = now + 100 * hour;
  struct Case {
    const char* name;
    json start;  // the item first created; null: the body is a create
    json body;
    std::optional<int64_t> time;
  };
  const json timed = {{"content", "开会"}, {"timeText", "后天上午9点"}, {"timeMillis", set}};
  const Case cases[] = {
      {"create, Chinese", nullptr, {{"content", "开会"}, {"timeText", "后天上午9点"}}, day_after_9am},
      {"create, afternoon", nullptr, {{"content", "开会"}, {"timeText", "明天下午3点"}}, tomorrow_3pm},
      {"create, English", nullptr, {{"content", "call"}, {"timeText", "tomorrow at 3pm"}}, tomorrow_3pm},
      {"create, no time in the words", nullptr, {{"content", "开会"}, {"timeText", "有空的时候"}}, std::nullopt},
      {"create, a time sent wins", nullptr, {{"content", "开会"}, {"timeText", "明天下午3点"}, {"timeMillis", set}}, set},
      {"create, a null sent wins", nullptr, {{"content", "开会"}, {"timeText", "明天下午3点"}, {"timeMillis", nullptr}},
       std::nullopt},
      {"edit, new words", timed, {{"timeText", "明天下午3点"}}, tomorrow_3pm},
      {"edit, English words", timed, {{"timeText", "tomorrow at 3pm"}}, tomorrow_3pm},
      {"edit, words without a time keep it", timed, {{"timeText", "有空的时候"}}, set},
      {"edit, words cleared keep it", timed, {{"timeText", nullptr}}, set},
      {"edit, words blanked keep it", timed, {{"timeText", "  "}}, set},
      {"edit, a time sent wins", timed, {{"timeText", "明天下午3点"}, {"timeMillis", set + hour}}, set + hour},
      {"edit, the same words are not read again", timed, {{"timeText", "后天上午9点"}}, set},
      {"edit of other fields", timed, {{"content", "改期"}}, set},
      {"edit, words given to an item without a time", {{"content", "开会"}}, {{"timeText", "后天上午9点"}},
       day_after_9am},
  };
  for (const Case& c : cases) {
    Answer answer;
    if (c.start.is_null()) {
      answer = Call("POST", "/api/todos", c.body, token);
    } else {
      Answer made = Call("POST", "/api/todos", c.start, token);
      ASSERT_EQ(made.status, 200) << c.name;
      answer = Call("PATCH", "/api/todos/" + made.body["todo"]["id"].get<std::string>(), c.body, token);
    }
    ASSERT_EQ(answer.status, 200) << c.name << ": " << answer.body.dump();
    const json& todo = answer.body["todo"];
    EXPECT_EQ(todo["timeMillis"], c.time ? json(*c.time) : json(nullptr)) << c.name;
    if (c.body.contains("timeText")) {
      EXPECT_EQ(todo["timeText"], c.body["timeText"]) << c.name;
    }
    EXPECT_EQ(Todos(token).back(), todo) << c.name << ": the list holds what the answer says";
  }
}

// Repeating items, in Shanghai: 2027-01-15 16:00 there is a Friday.
constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kMonday9am = 1'800'000'000'000 + 2 * kDay + 17 * kHour;  // 2027-01-18 09:00

TEST_F(ShanghaiCaptureTest, ARuleIsKeptInItsNormalFormClearedByNullAndRefusedWithAReason) {
  std::string token = Register("amy");
  Answer made = Call("POST", "/api/todos",
                     json{{"content", "周报"}, {"timeMillis", kMonday9am}, {"repeat", " rrule:freq=weekly;byday=mo "}},
                     token);
  ASSERT_EQ(made.status, 200) << made.body.dump();
  EXPECT_EQ(made.body["todo"]["repeat"], "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(made.body["todo"]["lastCompletedAt"], nullptr);
  EXPECT_EQ(Todos(token)[0], made.body["todo"]);
  const std::string id = made.body["todo"]["id"];
  Answer monthly = Call("PATCH", "/api/todos/" + id, json{{"repeat", "FREQ=MONTHLY;BYMONTHDAY=-1"}}, token);
  EXPECT_EQ(monthly.body["todo"]["repeat"], "FREQ=MONTHLY;BYMONTHDAY=-1");
  Answer cleared = Call("PATCH", "/api/todos/" + id, json{{"repeat", nullptr}}, token);
  EXPECT_EQ(cleared.body["todo"]["repeat"], nullptr);
  EXPECT_EQ(cleared.body["todo"]["timeMillis"], kMonday9am);
  Answer untimed = Call("POST", "/api/todos", json{{"content", "有空再说"}}, token);
  ASSERT_EQ(Call("PATCH", "/api/todos/" + id, json{{"repeat", "FREQ=DAILY"}}, token).status, 200);

  struct Case {
    const char* name;
    std::string path;  // "": a create
    json body;
    std::string error;
  };
  const Case cases[] = {
      {"words", "", {{"content", "a"}, {"timeMillis", kMonday9am}, {"repeat", "每周一"}}, "重复规则无法识别"},
      {"no rule kept", "", {{"content", "a"}, {"timeMillis", kMonday9am}, {"repeat", "FREQ=HOURLY"}}, ""},
      {"not a string", "", {{"content", "a"}, {"timeMillis", kMonday9am}, {"repeat", 7}}, "字段 repeat 的类型不对"},
      {"a create without a time", "", {{"content", "a"}, {"repeat", "FREQ=DAILY"}}, "重复的待办需要一个时间"},
      {"a rule for an item without a time", "/api/todos/" + untimed.body["todo"]["id"].get<std::string>(),
       {{"repeat", "FREQ=DAILY"}}, "重复的待办需要一个时间"},
      {"the time taken off a repeating item", "/api/todos/" + id, {{"timeMillis", nullptr}}, "重复的待办需要一个时间"},
      {"a rule on the same write as a bad one", "/api/todos/" + id, {{"repeat", "FREQ=DAILY;COUNT=0"}}, ""},
  };
  const json list = Call("GET", "/api/todos", nullptr, token).body;
  for (const Case& c : cases) {
    Answer a = Call(c.path.empty() ? "POST" : "PATCH", c.path.empty() ? "/api/todos" : c.path, c.body, token);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(a.body["error"], c.error) << c.name;
    } else {
      EXPECT_FALSE(a.body.value("error", "").empty()) << c.name;
    }
  }
  EXPECT_EQ(Call("GET", "/api/todos", nullptr, token).body, list) << "nothing was written";
}

// A capture of a weekly chore, completed: it moves to next week and keeps its words, which are
// not read again; the move is undone by sending the old time back.
TEST_F(ShanghaiCaptureTest, ACapturedWeeklyItemCompletedMovesToItsNextOccurrenceAndBackOnUndo) {
  std::string token = Register("amy");
  ASSERT_EQ(Call("POST", "/api/ingest", json{{"text", "每周一上午九点交周报"}}, token).status, 200);
  json item = Todos(token).at(0);
  EXPECT_EQ(item["repeat"], "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(item["timeMillis"], kMonday9am);
  const std::string id = item["id"];
  const json words = item["timeText"];

  now_ += kHour;
  Answer done = Call("PATCH", "/api/todos/" + id, json{{"completedAt", now_.load()}}, token);
  ASSERT_EQ(done.status, 200) << done.body.dump();
  EXPECT_EQ(done.body["advancedFrom"], kMonday9am);
  const json& moved = done.body["todo"];
  EXPECT_EQ(moved["timeMillis"], kMonday9am + 7 * kDay);
  EXPECT_EQ(moved["completedAt"], nullptr);
  EXPECT_EQ(moved["lastCompletedAt"], now_.load());
  EXPECT_EQ(moved["timeText"], words);
  EXPECT_EQ(moved["repeat"], "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(done.Header("ETag"), "\"" + std::to_string(moved["version"].get<int64_t>()) + "\"");
  EXPECT_EQ(Todos(token)[0], moved);
  // Later edits, the same words sent again among them, leave the new time alone.
  for (const json& edit : {json{{"content", "交周报（第二版）"}}, json{{"timeText", words}}}) {
    Answer edited = Call("PATCH", "/api/todos/" + id, edit, token);
    EXPECT_EQ(edited.body["todo"]["timeMillis"], kMonday9am + 7 * kDay) << edit.dump();
    EXPECT_FALSE(edited.body.contains("advancedFrom"));
  }

  Answer undone = Call("PATCH", "/api/todos/" + id, json{{"timeMillis", kMonday9am}}, token);
  EXPECT_EQ(undone.body["todo"]["timeMillis"], kMonday9am);
  EXPECT_EQ(undone.body["todo"]["completedAt"], nullptr);
  Answer again = Call("PATCH", "/api/todos/" + id, json{{"completedAt", now_.load() + 1}}, token);
  EXPECT_EQ(again.body["todo"]["timeMillis"], kMonday9am + 7 * kDay);
  EXPECT_EQ(again.body["todo"]["lastCompletedAt"], now_.load() + 1);
  int64_t amy = store_->AccountByKey("amy")->id;
  std::vector<Completion> completions = store_->Completions(amy, id);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0].due, kMonday9am);
  EXPECT_EQ(completions[1].completed_at, now_.load() + 1);
  // Reopening is as for any item.
  Answer reopened = Call("PATCH", "/api/todos/" + id, json{{"completedAt", nullptr}}, token);
  EXPECT_EQ(reopened.body["todo"]["timeMillis"], kMonday9am + 7 * kDay);
  EXPECT_FALSE(reopened.body.contains("advancedFrom"));
}

TEST_F(ShanghaiCaptureTest, EachCompletionMovesTheItemPastNowUntilItsRuleEnds) {
  std::string token = Register("amy");
  const int64_t jan31_9am = kMonday9am + 13 * kDay;
  const int64_t tomorrow_9am = 1'800'000'000'000 + 17 * kHour;
  struct Case {
    const char* name;
    std::string rule;
    int64_t time;
    std::vector<std::optional<int64_t>> after_each;  // the time after each completion; nullopt: completed
  };
  const Case cases[] = {
      {"weekly, three weeks overdue: the next one after now", "FREQ=WEEKLY;BYDAY=MO", kMonday9am - 21 * kDay,
       {kMonday9am, kMonday9am + 7 * kDay}},
      {"monthly on the 31st skips February", "FREQ=MONTHLY;BYMONTHDAY=31", jan31_9am,
       {jan31_9am + 59 * kDay, jan31_9am + 120 * kDay}},
      {"every other day", "FREQ=DAILY;INTERVAL=2", tomorrow_9am, {tomorrow_9am + 2 * kDay}},
      {"a count that ends", "FREQ=DAILY;COUNT=2", tomorrow_9am, {tomorrow_9am + kDay, std::nullopt}},
      {"a rule that has ended", "FREQ=DAILY;UNTIL=20270101T000000Z", kMonday9am - 21 * kDay, {std::nullopt}},
  };
  for (const Case& c : cases) {
    Answer made = Call("POST", "/api/todos", json{{"content", c.name}, {"timeMillis", c.time}, {"repeat", c.rule}},
                       token);
    ASSERT_EQ(made.status, 200) << c.name << ": " << made.body.dump();
    const std::string id = made.body["todo"]["id"];
    int64_t time = c.time;
    for (const std::optional<int64_t>& next : c.after_each) {
      Answer done = Call("PATCH", "/api/todos/" + id, json{{"completedAt", now_.load()}}, token);
      ASSERT_EQ(done.status, 200) << c.name;
      const json& todo = done.body["todo"];
      if (next) {
        EXPECT_EQ(done.body["advancedFrom"], time) << c.name;
        EXPECT_EQ(todo["timeMillis"], *next) << c.name;
        EXPECT_EQ(todo["completedAt"], nullptr) << c.name;
        time = *next;
      } else {
        EXPECT_FALSE(done.body.contains("advancedFrom")) << c.name;
        EXPECT_EQ(todo["timeMillis"], time) << c.name;
        EXPECT_EQ(todo["completedAt"], now_.load()) << c.name;
      }
      EXPECT_EQ(todo["lastCompletedAt"], now_.load()) << c.name;
    }
  }
}

// Undoing a move keeps the rule's count; a time the user picks starts the rule afresh there.
TEST_F(ShanghaiCaptureTest, AnUndoneMoveKeepsTheCountAndANewTimeStartsItAgain) {
  std::string token = Register("amy");
  const int64_t t = 1'800'000'000'000 + 17 * kHour;  // tomorrow 09:00
  Answer made = Call("POST", "/api/todos",
                     json{{"content", "三天"}, {"timeMillis", t}, {"repeat", "FREQ=DAILY;COUNT=3"}}, token);
  const std::string path = "/api/todos/" + made.body["todo"]["id"].get<std::string>();
  auto complete = [&] { return Call("PATCH", path, json{{"completedAt", now_.load()}}, token).body; };
  EXPECT_EQ(complete()["todo"]["timeMillis"], t + kDay);
  json second = complete();
  EXPECT_EQ(second["todo"]["timeMillis"], t + 2 * kDay);
  ASSERT_EQ(Call("PATCH", path, json{{"timeMillis", second["advancedFrom"]}}, token).body["todo"]["timeMillis"],
            t + kDay);
  EXPECT_EQ(complete()["todo"]["timeMillis"], t + 2 * kDay);
  json last = complete();
  EXPECT_FALSE(last.contains("advancedFrom")) << "the third was the last";
  EXPECT_EQ(last["todo"]["completedAt"], now_.load());

  // Moved by the user to a time off the rule, it counts three from there.
  ASSERT_EQ(Call("PATCH", path, json{{"completedAt", nullptr}, {"timeMillis", t + 10 * kDay + kHour}}, token).status,
            200);
  EXPECT_EQ(complete()["todo"]["timeMillis"], t + 11 * kDay + kHour);
  EXPECT_EQ(complete()["todo"]["timeMillis"], t + 12 * kDay + kHour);
  EXPECT_FALSE(complete().contains("advancedFrom"));
}

// Devices completing the same occurrence at once move the item on once: each names the due it
// completes, or, with If-Match, the version it saw.
TEST_F(ShanghaiCaptureTest, CompletionsOfTheSameOccurrenceAtOnceMoveTheItemOnce) {
  std::string token = Register("amy");
  Answer made = Call("POST", "/api/todos",
                     json{{"content", "周报"}, {"timeMillis", kMonday9am}, {"repeat", "FREQ=WEEKLY;BYDAY=MO"}}, token);
  const std::string id = made.body["todo"]["id"];
  std::vector<Answer> answers(8);
  std::vector<std::thread> devices;
  for (size_t i = 0; i < answers.size(); ++i) {
    devices.emplace_back([&, i] {
      answers[i] = Call("PATCH", "/api/todos/" + id,
                        json{{"completedAt", now_.load() + static_cast<int64_t>(i)}, {"completesDue", kMonday9am}},
                        token);
    });
  }
  for (std::thread& device : devices) device.join();
  for (const Answer& a : answers) {
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["advancedFrom"], kMonday9am);
    EXPECT_EQ(a.body["todo"]["timeMillis"], kMonday9am + 7 * kDay);
    EXPECT_EQ(a.body["todo"]["completedAt"], nullptr);
  }
  EXPECT_EQ(store_->Completions(store_->AccountByKey("amy")->id, id).size(), 1u);

  // A completion that names neither a due nor a version completes what is due when it comes.
  Answer plain = Call("PATCH", "/api/todos/" + id, json{{"completedAt", now_.load()}}, token);
  EXPECT_EQ(plain.body["todo"]["timeMillis"], kMonday9am + 14 * kDay);
  // With If-Match: the first lands, the second is told the item changed.
  std::string tag = plain.Header("ETag");
  std::string body = json{{"completedAt", now_.load()}}.dump();
  Answer first = CallWith("PATCH", "/api/todos/" + id, body, token, {{"if-match", tag}});
  Answer second = CallWith("PATCH", "/api/todos/" + id, body, token, {{"if-match", tag}});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 412);
  EXPECT_EQ(second.body["todo"]["timeMillis"], kMonday9am + 21 * kDay);
  EXPECT_EQ(store_->Completions(store_->AccountByKey("amy")->id, id).size(), 3u);
}

TEST_F(ServiceTest, OversizedBodiesAreRefused) {
  std::string token = Register("amy");
  std::string big = R"({"username":")" + std::string(10 * 1024 * 1024, 'a') + R"(","password":"secret1"})";
  Answer login = CallRaw("POST", "/api/auth/login", big);
  EXPECT_EQ(login.status, 413);
  EXPECT_EQ(login.body["error"], "请求体太大");
  Answer note = Call("POST", "/api/todos", json{{"content", "a"}, {"note", std::string(10 * 1024 * 1024, 'n')}}, token);
  EXPECT_EQ(note.status, 400);
  EXPECT_EQ(note.body["error"], "字段 note 太长（最多 20000 字）");
}

TEST_F(ServiceTest, CorsAnswersTheClientsOriginsOnly) {
  auto ask = [&](const std::string& method, const std::string& origin) {
    HttpRequest request{method, "/api/todos", "", "", origin, "", "192.0.2.1", "", {}};
    HttpResponse response = api_->Handle(request);
    std::map<std::string, std::string> headers(response.headers.begin(), response.headers.end());
    return std::make_pair(response.status, headers);
  };
  for (const char* origin : {"vetrio://localhost", "http://vetrio.localhost"}) {
    auto [status, headers] = ask("OPTIONS", origin);
    EXPECT_EQ(status, 204);
    EXPECT_EQ(headers["Access-Control-Allow-Origin"], origin);
    EXPECT_EQ(headers["Access-Control-Allow-Methods"], "GET, POST, PATCH, DELETE, OPTIONS");
    EXPECT_EQ(headers["Access-Control-Allow-Headers"], "Authorization, Content-Type, Accept, If-Match, If-None-Match, Last-Event-ID");
    EXPECT_EQ(ask("GET", origin).second["Access-Control-Allow-Origin"], origin);
  }
  for (const char* origin : {"https://evil.example", "null", "vetrio://localhost.evil", "http://127.0.0.1:8000"}) {
    for (const char* method : {"OPTIONS", "GET", "POST"}) {
      auto [status, headers] = ask(method, origin);
      EXPECT_EQ(status, 403) << origin << " " << method;
      EXPECT_EQ(headers.count("Access-Control-Allow-Origin"), 0u) << origin;
    }
  }
  // No Origin (curl, a script): answered as usual.
  EXPECT_EQ(ask("GET", "").first, 401);
}

class ListedOriginTest : public ServiceTest {
  ServiceOptions Options() override {
    ServiceOptions o;
    o.allowed_origins = {"https://Todo.Example.org"};
    return o;
  }
};

TEST_F(ListedOriginTest, ListedOriginsAreAllowedToo) {
  origin_ = "https://todo.example.org";
  Answer a = Call("GET", "/api/health");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "https://todo.example.org");
  EXPECT_EQ(a.body, (json{{"ok", true}, {"modelConfigured", false}}));
}

TEST_F(ServiceTest, UnknownRoutesAndMethods) {
  std::string token = Register("amy");
  EXPECT_EQ(Call("GET", "/api/nope").status, 404);
  EXPECT_EQ(Call("GET", "/api/nope").body["error"], "没有这个接口");
  EXPECT_EQ(Call("DELETE", "/api/todos", nullptr, token).status, 405);
  EXPECT_EQ(Call("GET", "/api/todos/1", nullptr, token).status, 405);
  EXPECT_EQ(Call("PATCH", "/api/todos/", "{}", token).status, 404);
  EXPECT_EQ(Call("PATCH", "/api/todos/1/2", "{}", token).status, 404);
  EXPECT_EQ(Call("POST", "/api/health").status, 405);
  EXPECT_EQ(Call("POST", "/api/ready").status, 405);
}

TEST_F(ServiceTest, ReadyTouchesTheStoreAndNeedsNoSession) {
  Answer a = Call("GET", "/api/ready");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (json{{"ok", true}}));
  EXPECT_EQ(Call("HEAD", "/api/ready").status, 200);
}

TEST_F(ServiceTest, AListServedFromMemoryFollowsEveryWriteEvenFromAnotherInstance) {
  std::string token = Register("amy");
  // A second service on the same store, as a second process on one database would be.
  Service other(*store_, key_, ServiceOptions{}, [this] { return now_.load(); });
  auto list_via = [&](Service& api) {
    HttpRequest request{"GET", "/api/todos", "", "Bearer " + token, "", "", "192.0.2.1", "", {}};
    json todos = json::parse(api.Handle(request).Body())["todos"];
    std::vector<std::string> contents;
    for (const json& t : todos) contents.push_back(t["content"]);
    return contents;
  };
  auto write_via = [&](Service& api, const std::string& method, const std::string& path, const json& body) {
    HttpRequest request{method, path, body.is_null() ? "" : body.dump(), "Bearer " + token, "", "", "192.0.2.1", "", {}};
    return api.Handle(request).status;
  };
  EXPECT_EQ(list_via(*api_), std::vector<std::string>{});
  ASSERT_EQ(write_via(other, "POST", "/api/todos", json{{"content", "one"}}), 200);
  EXPECT_EQ(list_via(*api_), std::vector<std::string>{"one"});
  EXPECT_EQ(list_via(*api_), std::vector<std::string>{"one"});  // from memory now
  ASSERT_EQ(write_via(other, "PATCH", "/api/todos/1", json{{"content", "uno"}}), 200);
  EXPECT_EQ(list_via(*api_), std::vector<std::string>{"uno"});
  ASSERT_EQ(write_via(other, "POST", "/api/ingest", json{{"text", "two；three"}}), 200);
  EXPECT_EQ(list_via(*api_), (std::vector<std::string>{"uno", "two", "three"}));
  ASSERT_EQ(write_via(other, "DELETE", "/api/todos/2", nullptr), 200);
  EXPECT_EQ(list_via(*api_), (std::vector<std::string>{"uno", "three"}));
  ASSERT_EQ(write_via(other, "PATCH", "/api/todos/1", json{{"imagesBase64", {kPngBase64}}}), 200);
  HttpRequest request{"GET", "/api/todos", "", "Bearer " + token, "", "", "192.0.2.1", "", {}};
  EXPECT_EQ(json::parse(api_->Handle(request).Body())["todos"][0]["imageUrls"].size(), 1u);
  // Another account's list is its own.
  std::string bob = Register("bob");
  EXPECT_EQ(Call("GET", "/api/todos", nullptr, bob).body["todos"], json::array());
}

// ---- Versions: tagged lists, changes since a version, compressed lists, writes that expect a version ----

// The bytes a gzip body stands for; nullopt when it is not whole gzip.
std::optional<std::string> Gunzip(std::string_view data) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char chunk[16384];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END || stream.avail_in != 0) return std::nullopt;
  return out;
}

class VersionsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    token_ = Register("amy");
    amy_ = store_->AccountByKey("amy")->id;
  }
  Answer List(std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& query = "") {
    return CallWith("GET", "/api/todos", "", token_, std::move(headers), query);
  }
  json Add(const std::string& content) {
    Answer a = Call("POST", "/api/todos", json{{"content", content}}, token_);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body["todo"];
  }
  Answer Write(const std::string& method, const std::string& id, const json& body, const std::string& if_match) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!if_match.empty()) headers.emplace_back("if-match", if_match);
    return CallWith(method, "/api/todos/" + id, body.is_null() ? "" : body.dump(), token_, headers);
  }
  std::string ListTag(int64_t version) const {
    return "\"" + std::to_string(amy_) + "." + std::to_string(version) + "\"";
  }
  static std::vector<std::string> Contents(const json& todos) {
    std::vector<std::string> contents;
    for (const json& t : todos) contents.push_back(t["content"]);
    return contents;
  }

  std::string token_;
  int64_t amy_ = 0;
};

TEST_F(VersionsTest, ItemsCarryTheVersionOfTheirLastWriteAndTheListTellsWhatChangedSince) {
  Answer created = Call("POST", "/api/todos", json{{"content", "a"}}, token_);
  ASSERT_EQ(created.status, 200);
  EXPECT_EQ(created.body["todo"]["version"], 1);
  EXPECT_EQ(created.Header("ETag"), "\"1\"");
  std::string a = created.body["todo"]["id"], b = Add("b")["id"];
  Add("c");
  Answer patched = Write("PATCH", a, json{{"note", "n"}}, "");
  EXPECT_EQ(patched.body["todo"]["version"], 4);
  EXPECT_EQ(patched.Header("ETag"), "\"4\"");
  ASSERT_EQ(Write("DELETE", b, nullptr, "").status, 200);  // 5
  ASSERT_EQ(Call("POST", "/api/ingest", json{{"text", "d；e"}}, token_).status, 200);  // 6
  json file = Call("GET", "/api/me/export", nullptr, token_).body;
  file["todos"] = json::array({file["todos"][0]});  // "a" only
  ASSERT_EQ(Call("POST", "/api/me/import", file, token_).status, 200);  // 7

  Answer whole = List();
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body["version"], 7);
  EXPECT_EQ(Contents(whole.body["todos"]), (std::vector<std::string>{"a", "c", "d", "e", "a"}));
  std::vector<int> versions;
  for (const json& t : whole.body["todos"]) versions.push_back(t["version"]);
  EXPECT_EQ(versions, (std::vector<int>{4, 3, 6, 6, 7}));
  EXPECT_FALSE(whole.body.contains("deleted"));

  struct Case {
    std::string since;
    std::vector<std::string> contents;
    json deleted;
    bool full;
  };
  const Case cases[] = {
      {"3", {"a", "d", "e", "a"}, json{b}, false},
      {"0", {"a", "c", "d", "e", "a"}, json{b}, false},
      {"6", {"a"}, json::array(), false},
      {"7", {}, json::array(), false},
      {"8", {"a", "c", "d", "e", "a"}, json::array(), true},
      {"since=3&since=9", {"a", "d", "e", "a"}, json{b}, false},  // the first one counts
  };
  for (const Case& k : cases) {
    std::string query = k.since.find('=') == std::string::npos ? "since=" + k.since : k.since;
    Answer changes = List({}, "x=1&" + query);
    ASSERT_EQ(changes.status, 200) << k.since;
    EXPECT_EQ(Contents(changes.body["todos"]), k.contents) << k.since;
    EXPECT_EQ(changes.body["deleted"], k.deleted) << k.since;
    EXPECT_EQ(changes.body["version"], 7) << k.since;
    EXPECT_EQ(changes.body.value("full", false), k.full) << k.since;
    EXPECT_EQ(changes.body.contains("full"), k.full) << k.since;
  }
  for (const char* bad : {"since=", "since", "since=-1", "since=abc", "since=1.5", "since=+1", "since=1e3",
                          "since=%201", "since=99999999999999999999"}) {
    Answer refused = List({}, bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body, (json{{"error", "since 应为非负整数"}})) << bad;
  }
}

TEST_F(VersionsTest, TheListIsTaggedWithItsAccountAndAnUnchangedOneAnswersNotModified) {
  Add("a");
  std::string bob = Register("bob");
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "bob's"}}, bob).status, 200);
  Answer first = List();
  EXPECT_EQ(first.Header("ETag"), ListTag(1));
  EXPECT_EQ(first.Header("Cache-Control"), "no-store");
  EXPECT_EQ(first.Header("Vary"), "Accept-Encoding, Origin");
  // Bob's list is at version 1 too, under a tag of its own.
  Answer bobs = CallWith("GET", "/api/todos", "", bob, {});
  EXPECT_NE(bobs.Header("ETag"), first.Header("ETag"));
  EXPECT_EQ(CallWith("GET", "/api/todos", "", bob, {{"if-none-match", first.Header("ETag")}}).status, 200);

  struct Case {
    std::string if_none_match;
    int status;
  };
  const Case cases[] = {
      {ListTag(1), 304},
      {"\"x\", " + ListTag(1), 304},
      {"W/" + ListTag(1), 304},
      {"*", 304},
      {ListTag(0), 200},
      {"\"1\"", 200},
      {std::to_string(amy_) + ".1", 200},  // unquoted: not a tag
  };
  for (const Case& c : cases) {
    Answer a = List({{"if-none-match", c.if_none_match}});
    EXPECT_EQ(a.status, c.status) << c.if_none_match;
    EXPECT_EQ(a.Header("ETag"), ListTag(1)) << c.if_none_match;
    EXPECT_EQ(a.Header("Cache-Control"), "no-store") << c.if_none_match;
    EXPECT_EQ(a.Header("Vary"), "Accept-Encoding, Origin") << c.if_none_match;
    if (c.status == 304) {
      EXPECT_TRUE(a.raw.Body().empty()) << c.if_none_match;
    }
  }
  Add("b");
  Answer changed = List({{"if-none-match", ListTag(1)}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.Header("ETag"), ListTag(2));
  EXPECT_EQ(Contents(changed.body["todos"]), (std::vector<std::string>{"a", "b"}));
}

TEST_F(VersionsTest, ListsOverAKilobyteGoInGzipToClientsThatTakeIt) {
  Add("small");
  Answer small = List({{"accept-encoding", "gzip"}});
  EXPECT_EQ(small.Header("Content-Encoding"), "");  // under a kilobyte: as it is
  EXPECT_EQ(small.Header("Vary"), "Accept-Encoding, Origin");
  for (int i = 0; i < 30; ++i) Add("第 " + std::to_string(i) + " 件要做的事");
  const std::string plain(List().raw.Body());
  ASSERT_GT(plain.size(), 1024u);

  struct Case {
    std::string accept_encoding;
    bool gzip;
  };
  const Case cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.8", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"*", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000, br", false},
      {"*, gzip;q=0", false},
      {"*;q=0", false},
      {"identity", false},
      {"deflate, br", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.accept_encoding.empty()) headers.emplace_back("accept-encoding", c.accept_encoding);
    Answer a = List(headers);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("Vary"), "Accept-Encoding, Origin") << c.accept_encoding;
    EXPECT_EQ(a.Header("Content-Encoding"), c.gzip ? "gzip" : "") << c.accept_encoding;
    if (!c.gzip) {
      EXPECT_EQ(a.raw.Body(), plain) << c.accept_encoding;
      continue;
    }
    std::optional<std::string> unpacked = Gunzip(a.raw.Body());
    ASSERT_TRUE(unpacked) << c.accept_encoding;
    EXPECT_EQ(*unpacked, plain) << c.accept_encoding;
    EXPECT_LT(a.raw.Body().size(), plain.size() / 3) << c.accept_encoding;
  }
  // The compressed list is made once per version and kept beside the plain one.
  Answer one = List({{"accept-encoding", "gzip"}});
  Answer two = List({{"accept-encoding", "gzip"}});
  ASSERT_TRUE(one.raw.shared_body);
  EXPECT_EQ(one.raw.shared_body.get(), two.raw.shared_body.get());
  // A change is compressed anew; and a long answer of changes goes compressed too.
  Add("最后一件");
  Answer after = List({{"accept-encoding", "gzip"}});
  EXPECT_NE(after.raw.shared_body.get(), one.raw.shared_body.get());
  json listed = json::parse(*Gunzip(after.raw.Body()));
  EXPECT_EQ(listed["todos"].back()["content"], "最后一件");
  Answer changes = List({{"accept-encoding", "gzip"}}, "since=0");
  EXPECT_EQ(changes.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(changes.Header("Vary"), "Accept-Encoding, Origin");
  json unpacked = json::parse(*Gunzip(changes.raw.Body()));
  EXPECT_EQ(unpacked["todos"].size(), 32u);
  EXPECT_EQ(unpacked["deleted"], json::array());
  Answer few = List({{"accept-encoding", "gzip"}}, "since=31");
  EXPECT_EQ(few.Header("Content-Encoding"), "");
  EXPECT_EQ(Contents(few.body["todos"]), std::vector<std::string>{"最后一件"});
}

TEST_F(VersionsTest, AWriteFromAVersionTheItemNoLongerHasIsRefusedWithTheItemAsItIs) {
  std::string id = Add("one")["id"];  // version 1
  Answer first = Write("PATCH", id, json{{"content", "two"}}, "\"1\"");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("ETag"), "\"2\"");

  struct Case {
    std::string if_match;
    int status;
  };
  const Case cases[] = {
      {"\"1\"", 412},
      {"W/\"2\"", 412},  // a weak tag never matches a write
      {"2", 412},        // not a tag
      {"\"02\"", 412},
      {"\"1\", \"2\"", 200},  // now at 3
      {"*", 200},             // 4
      {"\"4\"", 200},         // 5
  };
  for (const Case& c : cases) {
    int64_t version = store_->TodosVersion(amy_);
    json before = Todos(token_)[0];
    Answer a = Write("PATCH", id, json{{"content", "by " + c.if_match}}, c.if_match);
    ASSERT_EQ(a.status, c.status) << c.if_match << " " << a.body.dump();
    if (c.status == 412) {
      EXPECT_EQ(a.body["error"], "这条待办已在其他设备上改过");
      EXPECT_EQ(a.body["todo"], before) << c.if_match;
      EXPECT_EQ(a.Header("ETag"), "\"" + std::to_string(before["version"].get<int>()) + "\"");
      EXPECT_EQ(store_->TodosVersion(amy_), version) << c.if_match << ": nothing was written";
    } else {
      EXPECT_EQ(a.body["todo"]["content"], "by " + c.if_match);
      EXPECT_EQ(a.Header("ETag"), "\"" + std::to_string(version + 1) + "\"");
    }
  }
  // A missing item stays missing, whatever the tag; another account's item is missing too.
  EXPECT_EQ(Write("PATCH", "999", json{{"content", "x"}}, "\"5\"").status, 404);
  std::string bob = Register("bob");
  EXPECT_EQ(CallWith("PATCH", "/api/todos/" + id, json{{"content", "x"}}.dump(), bob, {{"if-match", "\"5\""}}).status,
            404);
  EXPECT_EQ(CallWith("DELETE", "/api/todos/" + id, "", bob, {{"if-match", "*"}}).status, 404);

  Answer stale = Write("DELETE", id, nullptr, "\"4\"");
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body["todo"]["version"], 5);
  EXPECT_EQ(stale.Header("ETag"), "\"5\"");
  EXPECT_EQ(Todos(token_).size(), 1u);
  EXPECT_EQ(Write("DELETE", id, nullptr, "\"5\"").status, 200);
  EXPECT_EQ(Write("DELETE", id, nullptr, "\"6\"").status, 404);
  EXPECT_EQ(List({}, "since=5").body["deleted"], json{id});
}

// Two devices save the same edit's version at once, through the whole service on a real store.
// Undo of a deletion: the item comes back as it was (id, fields, pictures, times) at a new
// version; while deleted, nothing of it is served.
TEST_F(VersionsTest, ADeletedItemIsServedNowhereAndARestoreBringsItBackAsItWas) {
  Answer made = Call("POST", "/api/todos",
                     json{{"content", "交报告"}, {"timeText", "周五"}, {"timeMillis", now_ + kDay}, {"location", "公司"},
                          {"note", "带上U盘"}, {"importance", "high"}, {"necessity", "must"}, {"sourceText", "周五交报告"},
                          {"imagesBase64", {kPngBase64, kGifBase64}}},
                     token_);
  ASSERT_EQ(made.status, 200) << made.body.dump();
  json was = made.body["todo"];
  std::string id = was["id"], path = "/api/todos/" + id;
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "留下"}}, token_).status, 200);
  std::string other = Todos(token_)[1]["id"];
  std::string picture = was["imageUrls"][1];
  std::string bytes(Call("GET", picture, nullptr, token_).raw.Body());
  ASSERT_FALSE(bytes.empty());
  now_ += 60'000;
  const int64_t before = List().body["version"];
  ASSERT_EQ(Call("DELETE", path, nullptr, token_).status, 200);

  EXPECT_EQ(Todos(token_).size(), 1u);
  json since = List({}, "since=" + std::to_string(before)).body;
  EXPECT_EQ(since["deleted"], json::array({id}));
  EXPECT_TRUE(since["todos"].empty());
  EXPECT_EQ(Call("GET", picture, nullptr, token_).status, 404);
  EXPECT_EQ(CallWith("GET", picture, "", token_, {}, "size=thumb").status, 404);
  EXPECT_EQ(Call("PATCH", path, json{{"content", "改"}}, token_).status, 404);
  EXPECT_EQ(Call("DELETE", path, nullptr, token_).status, 404);
  json file = Call("GET", "/api/me/export", nullptr, token_).body;
  ASSERT_EQ(file["todos"].size(), 1u);
  EXPECT_EQ(file["todos"][0]["content"], "留下");

  // Nobody else's item, no live one, no unknown one comes back.
  std::string bob = Register("bob");
  for (const auto& [who, which] : std::vector<std::pair<std::string, std::string>>{
           {bob, id}, {token_, other}, {token_, "999999"}, {token_, "x"}}) {
    Answer refused = Call("POST", "/api/todos/" + which + "/restore", nullptr, who);
    EXPECT_EQ(refused.status, 404) << which;
    EXPECT_EQ(refused.body, (json{{"error", "这条待办已无法恢复"}})) << which;
  }
  EXPECT_EQ(Call("POST", path + "/restore", nullptr).status, 401);

  now_ += 60'000;
  Answer restored = Call("POST", path + "/restore", nullptr, token_);
  ASSERT_EQ(restored.status, 200) << restored.body.dump();
  EXPECT_EQ(restored.body["ok"], true);
  json is = restored.body["todo"];
  EXPECT_GT(is["version"].get<int64_t>(), was["version"].get<int64_t>());
  EXPECT_EQ(restored.Header("ETag"), "\"" + std::to_string(is["version"].get<int64_t>()) + "\"");
  json same = is;
  same["version"] = was["version"];
  EXPECT_EQ(same, was) << "every field as it was, its id and times too";
  EXPECT_EQ(Todos(token_)[0], is);
  EXPECT_EQ(std::string(Call("GET", picture, nullptr, token_).raw.Body()), bytes);
  EXPECT_EQ(CallWith("GET", picture, "", token_, {}, "size=thumb").status, 200);
  json after = List({}, "since=" + std::to_string(before)).body;
  EXPECT_EQ(after["todos"], json::array({is}));
  EXPECT_TRUE(after["deleted"].empty());
  EXPECT_EQ(Call("POST", path + "/restore", nullptr, token_).status, 404) << "not deleted any more";

  // Thirty days after its deletion, an item is gone for good (the session, used halfway, lives on).
  ASSERT_EQ(Call("DELETE", path, nullptr, token_).status, 200);
  now_ += 15 * kDay;
  EXPECT_EQ(Todos(token_).size(), 1u);
  now_ += kTombstoneMillis + 1 - 15 * kDay;
  Answer purged = Call("POST", path + "/restore", nullptr, token_);
  EXPECT_EQ(purged.status, 404);
  EXPECT_EQ(purged.body["error"], "这条待办已无法恢复");
}

TEST_F(VersionsTest, OfTwoPatchesFromTheSameVersionAtOnceExactlyOneLands) {
  std::string id = Add("start")["id"];
  for (int round = 0; round < 10; ++round) {
    std::string tag = "\"" + std::to_string(Todos(token_)[0]["version"].get<int>()) + "\"";
    std::atomic<int> ready{0};
    Answer answers[2] = {{0, nullptr, {}}, {0, nullptr, {}}};
    std::vector<std::thread> devices;
    for (int d = 0; d < 2; ++d) {
      devices.emplace_back([&, d] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        answers[d] = Write("PATCH", id, json{{"content", "device " + std::to_string(d)}}, tag);
      });
    }
    for (auto& t : devices) t.join();
    std::multiset<int> statuses{answers[0].status, answers[1].status};
    ASSERT_EQ(statuses, (std::multiset<int>{200, 412})) << round;
    const Answer& won = answers[0].status == 200 ? answers[0] : answers[1];
    const Answer& lost = answers[0].status == 200 ? answers[1] : answers[0];
    EXPECT_EQ(lost.body["todo"], won.body["todo"]) << round;  // the loser is shown what won
    EXPECT_EQ(Todos(token_)[0]["content"], won.body["todo"]["content"]);
  }
}

TEST_F(ServiceTest, IdsAndUnknownPathsNeverReachTheLog) {
  EXPECT_EQ(api_->LogRoute("/api/todos"), "/api/todos");
  EXPECT_EQ(api_->LogRoute("/api/todos/123"), "/api/todos/:id");
  EXPECT_EQ(api_->LogRoute("/api/images/abcdef"), "/api/images/:id");
  EXPECT_EQ(api_->LogRoute("/api/auth/login"), "/api/auth/login");
  EXPECT_EQ(api_->LogRoute("/token=sk-secret"), "?");
}

// ---- Accounts: signing out, session lifetimes and lists, limits, quotas, disabled accounts ----

namespace accounts {

std::string PngBytes() { return *DecodeBase64(kPngBase64); }

class AccountsTest : public ServiceTest {
 protected:
  ServiceOptions Options() override {
    ServiceOptions o;
    o.allowed_origins = {"https://todo.example.org"};
    o.max_sessions = 3;
    o.quotas = Quotas{3, 2 * static_cast<int64_t>(PngBytes().size())};
    o.sign_in_throttle.name_failures = 12;
    return o;
  }
  std::string Login(const std::string& name, const std::string& address, const std::string& password = "secret1") {
    Answer a = CallRaw("POST", "/api/auth/login", json{{"username", name}, {"password", password}}.dump(), "", address);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body.value("token", "");
  }
  int LoginStatus(const std::string& name, const std::string& password, const std::string& address,
                  std::string* retry_after = nullptr) {
    Answer a = CallRaw("POST", "/api/auth/login", json{{"username", name}, {"password", password}}.dump(), "", address);
    if (retry_after) *retry_after = a.Header("Retry-After");
    return a.status;
  }
  int Use(const std::string& token, const std::string& address = "192.0.2.1") {
    return CallRaw("GET", "/api/todos", "", token, address).status;
  }
};

TEST_F(AccountsTest, SignOutEndsThatSessionOnly) {
  std::string first = Register("amy");
  std::string second = Login("amy", "192.0.2.1");
  Answer out = Call("POST", "/api/auth/logout", nullptr, first);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, (json{{"ok", true}}));
  EXPECT_EQ(Call("POST", "/api/auth/logout", nullptr, first).status, 401);
  EXPECT_EQ(Use(first), 401);
  EXPECT_EQ(Use(second), 200);
  EXPECT_EQ(Call("POST", "/api/auth/logout", nullptr, std::string(43, 'x')).status, 401);
  EXPECT_EQ(Call("POST", "/api/auth/logout").status, 401);
}

TEST_F(AccountsTest, ASessionEndsAYearAfterSignInHoweverOftenItIsUsed) {
  std::string token = Register("amy");
  for (int day = 20; day <= 360; day += 20) {
    now_ = 1'800'000'000'000 + day * kDay;
    ASSERT_EQ(Use(token), 200) << day;
  }
  now_ = 1'800'000'000'000 + 365 * kDay + 1;
  EXPECT_EQ(Use(token), 401);
  now_ = 1'800'000'000'000 + 360 * kDay;  // gone, not merely out of date
  EXPECT_EQ(Use(token), 401);
}

TEST_F(AccountsTest, TheSessionListTellsKindsAddressesAndTheCurrentOne) {
  std::string desktop = Register("amy");  // the fixture's origin is the desktop client's
  origin_ = "https://todo.example.org";
  now_ += 1000;
  std::string browser = Login("amy", "198.51.100.7");
  origin_ = "";
  now_ += 1000;
  std::string other = Login("amy", "203.0.113.5");
  ASSERT_EQ(Use(other, "203.0.113.99"), 200);  // used from a new address: the list follows

  Answer list = CallRaw("GET", "/api/me/sessions", "", browser, "198.51.100.7");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Cache-Control"), "no-store");
  const json& sessions = list.body["sessions"];
  ASSERT_EQ(sessions.size(), 3u);
  std::map<std::string, json> by_kind;
  std::set<std::string> ids;
  for (const json& s : sessions) {
    by_kind[s["kind"]] = s;
    std::string id = s["id"];
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Hex(Sessions::Digest(browser)).find(id), std::string::npos);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 3u);
  ASSERT_EQ(by_kind.size(), 3u);
  EXPECT_EQ(by_kind["desktop"]["address"], "192.0.2.1");
  EXPECT_EQ(by_kind["browser"]["address"], "198.51.100.7");
  EXPECT_EQ(by_kind["other"]["address"], "203.0.113.99");
  EXPECT_EQ(by_kind["browser"]["current"], true);
  EXPECT_EQ(by_kind["desktop"]["current"], false);
  EXPECT_EQ(by_kind["other"]["createdAt"], now_.load());
  EXPECT_EQ(by_kind["desktop"]["createdAt"], now_.load() - 2000);
  EXPECT_EQ(by_kind["other"]["lastUsed"], now_.load());
  EXPECT_EQ(list.raw.Body().find(browser), std::string::npos);

  Answer ended = Call("POST", "/api/me/sessions/others/logout", nullptr, browser);
  EXPECT_EQ(ended.status, 200);
  EXPECT_EQ(ended.body, (json{{"ok", true}, {"ended", 2}}));
  EXPECT_EQ(Use(desktop), 401);
  EXPECT_EQ(Use(other), 401);
  EXPECT_EQ(Use(browser), 200);
  EXPECT_EQ(Call("GET", "/api/me/sessions", nullptr, browser).body["sessions"].size(), 1u);
  EXPECT_EQ(Call("POST", "/api/me/sessions/others/logout", nullptr, browser).body["ended"], 0);
}

TEST_F(AccountsTest, ASignInPastTheSessionLimitEndsTheSessionUsedLongestAgo) {
  std::string first = Register("amy");
  now_ += 120'000;
  std::string second = Login("amy", "192.0.2.1");
  now_ += 120'000;
  std::string third = Login("amy", "192.0.2.1");
  now_ += 120'000;
  ASSERT_EQ(Use(first), 200);  // now the second is the one used longest ago
  std::string fourth = Login("amy", "192.0.2.1");
  EXPECT_EQ(Use(second), 401);
  for (const std::string& live : {first, third, fourth}) EXPECT_EQ(Use(live), 200);
  EXPECT_EQ(Call("GET", "/api/me/sessions", nullptr, fourth).body["sessions"].size(), 3u);
}

TEST_F(AccountsTest, QuotasRefuseAtTheirEdgeWithNothingWritten) {
  std::string token = Register("amy");
  // Pictures: exactly the quota fits; one byte more is refused, and nothing of it is kept.
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "a"}, {"imagesBase64", {kPngBase64, kPngBase64}}}, token).status,
            200);
  Answer full = Call("POST", "/api/todos", json{{"content", "b"}, {"imagesBase64", {kPngBase64}}}, token);
  EXPECT_EQ(full.status, 507);
  EXPECT_TRUE(full.body["error"].get<std::string>().starts_with("图片空间已满（")) << full.body.dump();
  ASSERT_EQ(Todos(token).size(), 1u);
  std::string path = "/api/todos/" + Todos(token)[0]["id"].get<std::string>();
  EXPECT_EQ(Call("PATCH", path, json{{"imagesBase64", {kPngBase64, kPngBase64, kPngBase64}}}, token).status, 507);
  EXPECT_EQ(Todos(token)[0]["imageUrls"].size(), 2u);
  // Replacing pictures counts what they free.
  ASSERT_EQ(Call("PATCH", path, json{{"imagesBase64", {kPngBase64}}}, token).status, 200);
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "b"}, {"imagesBase64", {kPngBase64}}}, token).status, 200);

  // Items: the third fits, the fourth does not, nor a capture that would pass the limit.
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "c"}}, token).status, 200);
  Answer items = Call("POST", "/api/todos", json{{"content", "d"}}, token);
  EXPECT_EQ(items.status, 413);
  EXPECT_EQ(items.body["error"], "待办数量已达上限（3 条）");
  ASSERT_EQ(Call("DELETE", path, nullptr, token).status, 200);
  EXPECT_EQ(Call("POST", "/api/ingest", json{{"text", "买牛奶；遛狗"}}, token).status, 413);
  EXPECT_EQ(Todos(token).size(), 2u);
  EXPECT_EQ(Call("POST", "/api/ingest", json{{"text", "买牛奶"}}, token).status, 200);
  EXPECT_EQ(Todos(token).size(), 3u);
}

TEST_F(AccountsTest, ARestorePastTheItemQuotaIsAnsweredAsTheQuotaIsElsewhere) {
  std::string token = Register("amy");
  for (const char* content : {"a", "b", "c"}) {
    ASSERT_EQ(Call("POST", "/api/todos", json{{"content", content}}, token).status, 200);
  }
  std::string a = Todos(token)[0]["id"];
  ASSERT_EQ(Call("DELETE", "/api/todos/" + a, nullptr, token).status, 200);
  ASSERT_EQ(Call("POST", "/api/todos", json{{"content", "d"}}, token).status, 200) << "a deleted item takes no place";
  Answer refused = Call("POST", "/api/todos/" + a + "/restore", nullptr, token);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body["error"], "待办数量已达上限（3 条）");
  EXPECT_EQ(Todos(token).size(), 3u);
  std::string d = Todos(token)[2]["id"];
  ASSERT_EQ(Call("DELETE", "/api/todos/" + d, nullptr, token).status, 200);
  EXPECT_EQ(Call("POST", "/api/todos/" + a + "/restore", nullptr, token).status, 200);
}

TEST_F(AccountsTest, ADisabledAccountCannotSignInAndItsSessionsEnd) {
  std::string token = Register("amy");
  Register("bob");
  ASSERT_TRUE(store_->SetDisabled(store_->AccountByKey("amy")->id, true));
  EXPECT_EQ(Use(token), 401);
  Answer refused = Call("POST", "/api/auth/login", json{{"username", "amy"}, {"password", "secret1"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["error"], "账号已停用，请联系管理员");
  EXPECT_EQ(LoginStatus("amy", "wrong!", "192.0.2.1"), 401);  // says nothing to who lacks the password
  Login("bob", "192.0.2.1");
  ASSERT_TRUE(store_->SetDisabled(store_->AccountByKey("amy")->id, false));
  Login("amy", "192.0.2.1");
}

TEST_F(AccountsTest, AStrangersFailuresNeverRefuseTheOwnerFromAnotherAddress) {
  Register("amy");
  // One address guessing: ten failures in a minute pass, then it waits, each time longer.
  const std::string stranger = "198.51.100.9";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(LoginStatus("amy", "wrong!", stranger), 401) << i;
  std::string retry;
  EXPECT_EQ(LoginStatus("amy", "wrong!", stranger, &retry), 429);
  EXPECT_EQ(retry, "60");
  EXPECT_EQ(LoginStatus("amy", "secret1", stranger), 429);  // held back, whatever it sends
  EXPECT_EQ(LoginStatus("amy", "secret1", "192.0.2.1"), 200);
  now_ += 61'000;
  EXPECT_EQ(LoginStatus("amy", "wrong!", stranger), 401);
  EXPECT_EQ(LoginStatus("amy", "wrong!", stranger, &retry), 429);
  EXPECT_EQ(retry, "60");
  now_ += 60'000;
  EXPECT_EQ(LoginStatus("amy", "wrong!", stranger), 401);
  EXPECT_EQ(LoginStatus("amy", "wrong!", stranger, &retry), 429);
  EXPECT_EQ(retry, "120");

  // Failures from many addresses pass the name's limit: those addresses are slowed...
  for (int i = 0; i < 6; ++i) ASSERT_EQ(LoginStatus("amy", "wrong!", "203.0.113." + std::to_string(i)), 401);
  EXPECT_EQ(LoginStatus("amy", "wrong!", "203.0.113.0", &retry), 429);
  EXPECT_EQ(retry, "60");
  // ...while the owner, from an address that has not been failing, is never refused.
  EXPECT_EQ(LoginStatus("amy", "secret1", "192.0.2.77"), 200);
  EXPECT_EQ(LoginStatus("amy", "secret1", "192.0.2.1"), 200);
}

// The whole list is tagged: a browser may keep it for its one reader, asking again each time.
TEST_F(AccountsTest, AnswersAboutAccountsAndListsAreNeverCached) {
  std::string token = Register("amy");
  struct Case {
    std::string method, path;
    json body;
    std::string cache_control;
  };
  const Case cases[] = {
      {"POST", "/api/auth/login", {{"username", "amy"}, {"password", "secret1"}}, "no-store"},
      {"POST", "/api/auth/login", {{"username", "amy"}, {"password", "wrong!"}}, "no-store"},
      {"PATCH", "/api/me", {{"displayName", "艾米"}}, "no-store"},
      {"GET", "/api/me/sessions", nullptr, "no-store"},
      {"GET", "/api/todos", nullptr, "no-store"},
      {"GET", "/api/todos?since=0", nullptr, "no-store"},
      {"POST", "/api/todos", {{"content", "x"}}, ""},
      {"GET", "/api/health", nullptr, ""},
  };
  for (const Case& c : cases) {
    size_t question = c.path.find('?');
    Answer a = question == std::string::npos ? Call(c.method, c.path, c.body, token)
                                             : CallWith(c.method, c.path.substr(0, question), "", token,
                                                        {}, c.path.substr(question + 1));
    EXPECT_EQ(a.Header("Cache-Control"), c.cache_control) << c.method << " " << c.path << " " << a.status;
  }
  EXPECT_EQ(Call("POST", "/api/auth/logout", nullptr, token).Header("Cache-Control"), "no-store");
}

TEST(ClientAddresses, ForwardedAddressesCountFromTrustedProxiesOnly) {
  ClientAddresses clients({*ParseAddressRange("127.0.0.1/32"), *ParseAddressRange("10.0.0.0/8")});
  struct Case {
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string client;
  };
  const Case cases[] = {
      {"203.0.113.5", {{"x-forwarded-for", "1.2.3.4"}}, "203.0.113.5"},  // not a proxy: ignored
      {"203.0.113.5", {{"forwarded", "for=1.2.3.4"}}, "203.0.113.5"},
      {"127.0.0.1", {{"x-forwarded-for", "1.2.3.4"}}, "1.2.3.4"},
      {"127.0.0.1", {{"x-forwarded-for", "6.6.6.6, 1.2.3.4"}}, "1.2.3.4"},  // the left is the client's to write
      {"127.0.0.1", {{"x-forwarded-for", "6.6.6.6"}, {"x-forwarded-for", "1.2.3.4"}}, "1.2.3.4"},
      {"127.0.0.1", {{"x-forwarded-for", "1.2.3.4, 10.0.0.7"}}, "1.2.3.4"},  // past the inner proxy
      {"10.1.2.3", {{"x-forwarded-for", "10.0.0.9, 10.0.0.8"}}, "10.0.0.9"},
      {"127.0.0.1", {{"forwarded", "for=\"[2001:db8::1]:4711\";proto=https"}}, "2001:db8::1"},
      {"127.0.0.1", {{"forwarded", "proto=https;For=192.0.2.60:80, for=10.0.0.1"}}, "192.0.2.60"},
      {"127.0.0.1", {{"x-forwarded-for", "not an address"}}, "127.0.0.1"},
      {"127.0.0.1", {{"x-forwarded-for", "1.2.3.4, unknown"}}, "127.0.0.1"},
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.2", {{"x-forwarded-for", "1.2.3.4"}}, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.remote_address = c.peer;
    request.headers = c.headers;
    clients.Resolve(request);
    EXPECT_EQ(request.remote_address, c.client) << c.peer << " " << (c.headers.empty() ? "" : c.headers[0].second);
  }
  EXPECT_FALSE(ParseAddressRange("10.0.0.0/33"));
  EXPECT_FALSE(ParseAddressRange("10.0.0/8"));
  EXPECT_FALSE(ParseAddressRange("fd00::/"));
  EXPECT_TRUE(ParseAddressRange("fd00::/8")->Contains("fd12::1"));
  EXPECT_FALSE(ParseAddressRange("fd00::/8")->Contains("fe80::1"));
  EXPECT_TRUE(ParseAddressRange("127.0.0.1")->Contains("::ffff:127.0.0.1"));
}

}  // namespace accounts

}  // namespace
}  // namespace vetrio::service::testing
