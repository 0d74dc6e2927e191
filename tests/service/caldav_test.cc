// CalDAV over real sockets against the program: app passwords, discovery, PROPFIND, REPORT
// (multiget, query, sync-collection), and items written with their ETags.
#include <algorithm>
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "service_fixture.h"
#include "service_process.h"

namespace vetrio::service::testing {
namespace {

constexpr const char* kCollection = "/dav/calendars/amy/todos/";

std::string Calendar(const std::string& uid, const std::string& lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//phone//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
         "\r\nDTSTAMP:20260101T000000Z\r\n" + lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

std::string SyncReport(const std::string& token) {
  return "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" + token +
         "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>";
}

class CalDavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--data", dir_.path() + "/data"}, dir_.path() + "/log");
    port_ = process_->WaitForPort();
    ASSERT_GT(port_, 0) << ReadFile(dir_.path() + "/log");
    token_ = Register("amy");
    password_ = NewAppPassword(token_, "手机").value("password", "");
    ASSERT_FALSE(password_.empty());
  }

  std::string Register(const std::string& name) {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Post("/api/auth/register", json{{"username", name}, {"password", "secret123"}}.dump(), "application/json");
    return r && r->status == 200 ? json::parse(r->body).value("token", "") : "";
  }

  json Api(const std::string& method, const std::string& path, const json& body = nullptr) {
    httplib::Client c("127.0.0.1", port_);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers.emplace("Authorization", "Bearer " + token_);
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.emplace("Content-Type", "application/json");
    }
    auto r = c.send(request);
    if (!r) return nullptr;
    return json::parse(r->body, nullptr, false);
  }

  json NewAppPassword(const std::string& token, const std::string& name) {
    std::string kept = token_;
    token_ = token;
    json answer = Api("POST", "/api/app-passwords", json{{"name", name}});
    token_ = kept;
    return answer;
  }

  // A request with the app password (or `password`), `headers` added.
  httplib::Result Dav(const std::string& method, const std::string& path, const std::string& body = "",
                      httplib::Headers headers = {}, const std::string& user = "amy", const std::string& password = "") {
    httplib::Client c("127.0.0.1", port_);
    c.set_basic_auth(user, password.empty() ? password_ : password);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers = std::move(headers);
    if (!body.empty()) {
      request.headers.emplace("Content-Type",
                              method == "PUT" ? "text/calendar; charset=utf-8" : "application/xml; charset=utf-8");
    }
    return c.send(request);
  }

  json Todos() { return Api("GET", "/api/todos")["todos"]; }

  static std::string TokenIn(const std::string& body) {
    std::smatch m;
    return std::regex_search(body, m, std::regex("<d:sync-token>([^<]*)</d:sync-token>")) ? m[1].str() : "";
  }

  TempDir dir_;
  std::unique_ptr<ServiceProcess> process_;
  int port_ = 0;
  std::string token_;
  std::string password_;
};

TEST_F(CalDavTest, AppPasswordsSignInToCalDavOnly) {
  json listed = Api("GET", "/api/app-passwords");
  ASSERT_EQ(listed["appPasswords"].size(), 1u);
  EXPECT_EQ(listed["appPasswords"][0]["name"], "手机");
  EXPECT_FALSE(listed["appPasswords"][0].contains("password"));
  EXPECT_TRUE(listed["appPasswords"][0]["lastUsed"].is_null());

  // OPTIONS needs no sign-in; the well-known address leads to /dav/.
  auto options = Dav("OPTIONS", "/dav/", "", {}, "nobody", "x");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->get_header_value("DAV"), "1, 3, calendar-access");
  auto well_known = Dav("PROPFIND", "/.well-known/caldav", "<d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>");
  ASSERT_TRUE(well_known);
  EXPECT_EQ(well_known->status, 301);
  EXPECT_EQ(well_known->get_header_value("Location"), "/dav/");

  // Neither the account's password nor a session token opens CalDAV; the app password does.
  auto account_password = Dav("PROPFIND", "/dav/", "", {{"Depth", "0"}}, "amy", "secret123");
  ASSERT_TRUE(account_password);
  EXPECT_EQ(account_password->status, 401);
  EXPECT_NE(account_password->get_header_value("WWW-Authenticate").find("Basic"), std::string::npos);
  httplib::Client bearer("127.0.0.1", port_);
  auto with_token = bearer.Get("/dav/calendars/amy/todos/x.ics", {{"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->status, 401);
  auto ok = Dav("PROPFIND", "/dav/", "", {{"Depth", "0"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 207);
  EXPECT_NE(ok->body.find("<d:current-user-principal><d:href>/dav/principals/amy/</d:href>"), std::string::npos)
      << ok->body;
  // Nor does the app password open the API.
  httplib::Client api("127.0.0.1", port_);
  api.set_basic_auth("amy", password_);
  EXPECT_EQ(api.Get("/api/todos")->status, 401);
  EXPECT_FALSE(Api("GET", "/api/app-passwords")["appPasswords"][0]["lastUsed"].is_null());

  // Another account's calendar is not this one's to read.
  Register("bob");
  auto bobs = Dav("PROPFIND", "/dav/calendars/bob/todos/", "", {{"Depth", "0"}});
  ASSERT_TRUE(bobs);
  EXPECT_EQ(bobs->status, 403);

  // Deleted, it opens nothing.
  std::string id = Api("GET", "/api/app-passwords")["appPasswords"][0]["id"];
  EXPECT_EQ(Api("DELETE", "/api/app-passwords/" + id)["ok"], true);
  auto after = Dav("PROPFIND", "/dav/", "", {{"Depth", "0"}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);
  EXPECT_EQ(Api("DELETE", "/api/app-passwords/" + id)["error"], "没有这个应用密码");
}

TEST_F(CalDavTest, WrongAppPasswordsCountTowardsTheSignInLimits) {
  int refused = 0;
  for (int i = 0; i < 40 && refused == 0; ++i) {
    auto r = Dav("PROPFIND", "/dav/", "", {{"Depth", "0"}}, "amy", "wrong-" + std::to_string(i));
    ASSERT_TRUE(r);
    if (r->status == 429) refused = i;
    else EXPECT_EQ(r->status, 401);
  }
  EXPECT_GT(refused, 0) << "never held back";
  auto right = Dav("PROPFIND", "/dav/", "", {{"Depth", "0"}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 429);
}

TEST_F(CalDavTest, PropfindDescribesPrincipalCollectionAndItems) {
  Api("POST", "/api/todos", json{{"content", "交电费"}, {"timeMillis", 1767261600000}});
  auto principal = Dav("PROPFIND", "/dav/principals/amy/",
                       "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
                       "<c:calendar-home-set/><d:resourcetype/></d:prop></d:propfind>",
                       {{"Depth", "0"}});
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->status, 207);
  EXPECT_NE(principal->body.find("<c:calendar-home-set><d:href>/dav/calendars/amy/</d:href>"), std::string::npos)
      << principal->body;

  auto list = Dav("PROPFIND", kCollection,
                  "<propfind xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\" "
                  "xmlns:CS=\"http://calendarserver.org/ns/\"><prop><resourcetype/><displayname/><getetag/>"
                  "<C:supported-calendar-component-set/><CS:getctag/><sync-token/><unknown xmlns=\"urn:x\"/>"
                  "</prop></propfind>",
                  {{"Depth", "1"}});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 207);
  const std::string& body = list->body;
  EXPECT_NE(body.find("<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"), std::string::npos) << body;
  EXPECT_NE(body.find("<d:displayname>理迅</d:displayname>"), std::string::npos);
  EXPECT_NE(body.find("<c:comp name=\"VTODO\"/>"), std::string::npos);
  EXPECT_NE(body.find("<cs:getctag>1</cs:getctag>"), std::string::npos);
  EXPECT_NE(body.find("<d:href>/dav/calendars/amy/todos/vetrio-1.ics</d:href>"), std::string::npos);
  EXPECT_NE(body.find("<d:getetag>&quot;1&quot;</d:getetag>"), std::string::npos);
  EXPECT_NE(body.find("<x:unknown xmlns:x=\"urn:x\"/>"), std::string::npos);  // under 404
  EXPECT_NE(body.find("HTTP/1.1 404 Not Found"), std::string::npos);

  auto infinite = Dav("PROPFIND", kCollection, "", {{"Depth", "infinity"}});
  ASSERT_TRUE(infinite);
  EXPECT_EQ(infinite->status, 403);
  EXPECT_NE(infinite->body.find("propfind-finite-depth"), std::string::npos);
  auto broken = Dav("PROPFIND", kCollection, "<propfind", {{"Depth", "0"}});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  // A colour or an order a client would set is not kept, and each is answered so.
  auto proppatch = Dav("PROPPATCH", kCollection,
                       "<d:propertyupdate xmlns:d=\"DAV:\" xmlns:i=\"http://apple.com/ns/ical/\"><d:set><d:prop>"
                       "<i:calendar-order>3</i:calendar-order></d:prop></d:set></d:propertyupdate>");
  ASSERT_TRUE(proppatch);
  EXPECT_EQ(proppatch->status, 207);
  EXPECT_NE(proppatch->body.find("<ic:calendar-order/></d:prop><d:status>HTTP/1.1 403 Forbidden"), std::string::npos)
      << proppatch->body;
  auto mkcalendar = Dav("MKCALENDAR", "/dav/calendars/amy/todos/", "");
  ASSERT_TRUE(mkcalendar);
  EXPECT_EQ(mkcalendar->status, 405);
}

TEST_F(CalDavTest, ItemsAreWrittenWithTheirETags) {
  std::string path = std::string(kCollection) + "phone-1.ics";
  std::string sent = Calendar("phone-1", "SUMMARY:买菜\r\nPRIORITY:9\r\nX-APPLE-SORT-ORDER:7\r\n");
  auto created = Dav("PUT", path, sent, {{"If-None-Match", "*"}});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
  std::string etag = created->get_header_value("ETag");
  EXPECT_FALSE(etag.empty());
  json todos = Todos();
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0]["content"], "买菜");
  EXPECT_EQ(todos[0]["importance"], "low");
  EXPECT_EQ(etag, "\"" + std::to_string(todos[0]["version"].get<int64_t>()) + "\"");

  auto again = Dav("PUT", path, sent, {{"If-None-Match", "*"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 412);
  // The same UID under another name is refused, as is another UID under this name.
  auto other_name = Dav("PUT", std::string(kCollection) + "other.ics", sent);
  ASSERT_TRUE(other_name);
  EXPECT_EQ(other_name->status, 403);
  EXPECT_NE(other_name->body.find("no-uid-conflict"), std::string::npos);

  auto got = Dav("GET", path);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->get_header_value("ETag"), etag);
  EXPECT_NE(got->body.find("UID:phone-1"), std::string::npos) << got->body;
  EXPECT_NE(got->body.find("X-APPLE-SORT-ORDER:7"), std::string::npos) << got->body;

  // Edited on the service meanwhile: the phone's stale write is refused, a fresh one goes in.
  std::string id = todos[0]["id"];
  Api("PATCH", "/api/todos/" + id, json{{"note", "两斤"}});
  std::string edit = Calendar("phone-1", "SUMMARY:买水果\r\nSTATUS:COMPLETED\r\nCOMPLETED:20260102T030405Z\r\n");
  auto stale = Dav("PUT", path, edit, {{"If-Match", etag}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 412);
  EXPECT_EQ(Todos()[0]["content"], "买菜");
  std::string fresh = Dav("GET", path)->get_header_value("ETag");
  auto written = Dav("PUT", path, edit, {{"If-Match", fresh}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->status, 204);
  json now = Todos()[0];
  EXPECT_EQ(now["content"], "买水果");
  EXPECT_EQ(now["completedAt"], 1767323045000);

  auto bad = Dav("PUT", std::string(kCollection) + "bad.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  EXPECT_NE(bad->body.find("valid-calendar-data"), std::string::npos);
  EXPECT_EQ(Todos().size(), 1u);

  std::string last = Dav("GET", path)->get_header_value("ETag");
  auto wrong_delete = Dav("DELETE", path, "", {{"If-Match", "\"999\""}});
  ASSERT_TRUE(wrong_delete);
  EXPECT_EQ(wrong_delete->status, 412);
  auto deleted = Dav("DELETE", path, "", {{"If-Match", last}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  EXPECT_TRUE(Todos().empty());
  EXPECT_EQ(Dav("GET", path)->status, 404);
  EXPECT_EQ(Dav("DELETE", path)->status, 404);
}

TEST_F(CalDavTest, ARepeatingItemCompletedByAClientMovesOn) {
  std::string path = std::string(kCollection) + "weekly.ics";
  auto made = Dav("PUT", path, Calendar("weekly", "SUMMARY:倒垃圾\r\nDUE:20300107T100000Z\r\nRRULE:FREQ=WEEKLY\r\n"));
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 201) << made->body;
  json item = Todos()[0];
  EXPECT_EQ(item["repeat"], "FREQ=WEEKLY");
  auto done = Dav("PUT", path,
                  Calendar("weekly", "SUMMARY:倒垃圾\r\nDUE:20300107T100000Z\r\nRRULE:FREQ=WEEKLY\r\n"
                                     "STATUS:COMPLETED\r\nCOMPLETED:20300107T090000Z\r\n"),
                  {{"If-Match", made->get_header_value("ETag")}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 204);
  EXPECT_TRUE(done->get_header_value("ETag").empty());  // what is stored is no longer what was sent
  item = Todos()[0];
  EXPECT_EQ(item["timeMillis"], 1894615200000);  // a week on
  EXPECT_TRUE(item["completedAt"].is_null());
  EXPECT_FALSE(item["lastCompletedAt"].is_null());
  EXPECT_NE(Dav("GET", path)->body.find("DUE:20300114T100000Z"), std::string::npos);

  // A rule needs a time; a rule the service does not keep is refused with its reason.
  auto no_time = Dav("PUT", std::string(kCollection) + "x.ics", Calendar("x", "SUMMARY:x\r\nRRULE:FREQ=DAILY\r\n"));
  ASSERT_TRUE(no_time);
  EXPECT_EQ(no_time->status, 403);
  EXPECT_NE(no_time->body.find("重复的待办需要一个时间"), std::string::npos) << no_time->body;
  EXPECT_EQ(Todos().size(), 1u);
}

TEST_F(CalDavTest, SyncCollectionTellsChangesAndDeletionsFromItsToken) {
  Api("POST", "/api/todos", json{{"content", "一"}});
  Dav("PUT", std::string(kCollection) + "phone-2.ics", Calendar("phone-2", "SUMMARY:二\r\n"));
  auto first = Dav("REPORT", kCollection, SyncReport(""));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 207);
  EXPECT_NE(first->body.find("vetrio-1.ics"), std::string::npos);
  EXPECT_NE(first->body.find("phone-2.ics"), std::string::npos);
  std::string token = TokenIn(first->body);
  ASSERT_FALSE(token.empty());

  auto none = Dav("REPORT", kCollection, SyncReport(token));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body.find("<d:response>"), std::string::npos) << none->body;
  EXPECT_EQ(TokenIn(none->body), token);

  json todos = Todos();
  Api("PATCH", "/api/todos/" + todos[0]["id"].get<std::string>(), json{{"content", "一改"}});
  Api("DELETE", "/api/todos/" + todos[1]["id"].get<std::string>());
  auto changed = Dav("REPORT", kCollection, SyncReport(token));
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 207);
  EXPECT_NE(changed->body.find("<d:href>/dav/calendars/amy/todos/vetrio-1.ics</d:href><d:propstat>"),
            std::string::npos)
      << changed->body;
  EXPECT_NE(changed->body.find("<d:href>/dav/calendars/amy/todos/phone-2.ics</d:href><d:status>HTTP/1.1 404"),
            std::string::npos)
      << changed->body;
  EXPECT_NE(TokenIn(changed->body), token);

  for (const char* bad : {"urn:vetrio:sync:999", "garbage", "urn:vetrio:sync:-1"}) {
    auto refused = Dav("REPORT", kCollection, SyncReport(bad));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << bad;
    EXPECT_NE(refused->body.find("valid-sync-token"), std::string::npos) << bad;
  }
}

TEST_F(CalDavTest, MultigetAndQueryAnswerWhatIsAskedAndRefuseWhatIsNot) {
  Api("POST", "/api/todos", json{{"content", "交电费"}});
  Api("POST", "/api/todos", json{{"content", "买菜"}, {"completedAt", 1767261600000}});
  auto multiget = Dav("REPORT", kCollection,
                      "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
                      "<d:getetag/><c:calendar-data/></d:prop><d:href>/dav/calendars/amy/todos/vetrio-1.ics</d:href>"
                      "<d:href>/dav/calendars/amy/todos/missing.ics</d:href></c:calendar-multiget>");
  ASSERT_TRUE(multiget);
  ASSERT_EQ(multiget->status, 207);
  EXPECT_NE(multiget->body.find("SUMMARY:交电费"), std::string::npos) << multiget->body;
  EXPECT_NE(multiget->body.find("<d:href>/dav/calendars/amy/todos/missing.ics</d:href><d:status>HTTP/1.1 404"),
            std::string::npos);

  auto query = [&](const std::string& inner) {
    return Dav("REPORT", kCollection,
               "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/>"
               "</d:prop><c:filter><c:comp-filter name=\"VCALENDAR\">" +
                   inner + "</c:comp-filter></c:filter></c:calendar-query>",
               {{"Depth", "1"}});
  };
  // A time-range by the rules for to-dos: an item with a due time is compared by it, one done by its
  // completion and creation, one with neither by its creation (made now, in this test's year).
  Api("POST", "/api/todos", json{{"content", "续护照"}, {"timeMillis", 1925024400000}});  // 2031-01-01 09:00Z
  struct Range {
    const char* attributes;
    std::vector<const char*> found;
  };
  for (const Range& r : {
           Range{"start=\"20300101T000000Z\"", {"vetrio-1.ics", "vetrio-3.ics"}},
           Range{"start=\"20310101T000000Z\" end=\"20310102T000000Z\"", {"vetrio-1.ics", "vetrio-3.ics"}},
           Range{"start=\"20310101T100000Z\" end=\"20310102T000000Z\"", {"vetrio-1.ics"}},
           Range{"end=\"20260601T000000Z\"", {"vetrio-2.ics"}},
       }) {
    auto found = query(std::string("<c:comp-filter name=\"VTODO\"><c:time-range ") + r.attributes + "/></c:comp-filter>");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->status, 207) << r.attributes;
    for (const char* name : {"vetrio-1.ics", "vetrio-2.ics", "vetrio-3.ics"}) {
      bool wanted = std::find(r.found.begin(), r.found.end(), std::string_view(name)) != r.found.end();
      EXPECT_EQ(found->body.find(name) != std::string::npos, wanted) << r.attributes << " " << name;
    }
  }
  for (const char* bad : {"start=\"tomorrow\"", "start=\"20310102T000000Z\" end=\"20310101T000000Z\"", ""}) {
    auto refused = query(std::string("<c:comp-filter name=\"VTODO\"><c:time-range ") + bad + "/></c:comp-filter>");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
  }
  auto open = query(
      "<c:comp-filter name=\"VTODO\"><c:prop-filter name=\"COMPLETED\"><c:is-not-defined/></c:prop-filter>"
      "</c:comp-filter>");
  ASSERT_TRUE(open);
  EXPECT_NE(open->body.find("vetrio-1.ics"), std::string::npos);
  EXPECT_EQ(open->body.find("vetrio-2.ics"), std::string::npos) << open->body;
  auto events = query("<c:comp-filter name=\"VEVENT\"/>");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 207);
  EXPECT_EQ(events->body.find("<d:response>"), std::string::npos);
  auto params = query(
      "<c:comp-filter name=\"VTODO\"><c:prop-filter name=\"DUE\"><c:param-filter name=\"TZID\"/></c:prop-filter>"
      "</c:comp-filter>");
  ASSERT_TRUE(params);
  EXPECT_EQ(params->status, 403);
  EXPECT_NE(params->body.find("supported-filter"), std::string::npos);

  auto other = Dav("REPORT", kCollection, "<c:free-busy-query xmlns:c=\"urn:ietf:params:xml:ns:caldav\"/>");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  EXPECT_NE(other->body.find("supported-report"), std::string::npos);
}

}  // namespace
}  // namespace vetrio::service::testing
