// Tests of the bridge's page end on WebView2: messages and answers, and the
// injected script itself, run by node against a stand-in for the web view's
// `window.chrome.webview` (no WebView2 runtime exists on this machine).
#include "webview2_bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vetrio {
namespace {

TEST(WebView2BridgeTest, ParsesCalls) {
  const auto call = ParseWebView2Call(
      R"({"key":"k\"1","id":"3","command":"read_clipboard","args":"{\"value\":\"\u7406\"}"})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->key, "k\"1");
  EXPECT_EQ(call->id, "3");
  EXPECT_EQ(call->command, "read_clipboard");
  EXPECT_EQ(call->args_json, "{\"value\":\"\xE7\x90\x86\"}");

  const char* refused[] = {
      "",
      "[]",
      R"("read_clipboard")",
      R"({"id":"3","command":"read_clipboard","args":"{}"})",             // no key
      R"({"key":"k","id":3,"command":"read_clipboard","args":"{}"})",     // id not a string
      R"({"key":"k","id":"3","command":"read_clipboard","args":{}})",     // args not JSON text
      R"({"key":"k","id":"3","command":"read_clipboard","args":"{}")",    // cut short
  };
  for (const char* message : refused) {
    EXPECT_FALSE(ParseWebView2Call(message).has_value()) << message;
  }
}

TEST(WebView2BridgeTest, RepliesAreJson) {
  EXPECT_EQ(WebView2Reply("7", true, "hi"), R"({"id":"7","ok":true,"value":"hi"})");
  EXPECT_EQ(WebView2Reply("8", false, "unknown command"),
            R"({"id":"8","ok":false,"value":"unknown command"})");
  // NUL, quotes, line breaks and markup stay text.
  EXPECT_EQ(WebView2Reply("\"", true, std::string("a\0b\n</script>", 13)),
            R"({"id":"\"","ok":true,"value":"a\u0000b\n\u003c/script\u003e"})");
}

// The harness: a fake window with chrome.webview, the script run in it, and
// the checks, printing "ok" at the end. Every failed check throws.
constexpr std::string_view kHarness = R"JS(
const assert = require('node:assert/strict');
const vm = require('node:vm');
const script = require('node:fs').readFileSync(process.argv[2], 'utf8');

function makeWindow(origin, top) {
  const posted = [];
  const listeners = [];
  const window = {
    location: {origin},
    chrome: {webview: {
      postMessage(message) { posted.push(message); },
      addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
    }},
    JSON, Array, Object, String, Promise, Error, TypeError,
  };
  window.window = window;
  window.top = top ? window : {};
  const context = vm.createContext(window);
  vm.runInContext(script, context);
  const reply = (data) => listeners.forEach((listener) => listener({data}));
  return {window, posted, reply};
}

(async () => {
  const app = makeWindow('http://vetrio.localhost', true);
  const host = app.window.vetrioHost;
  assert.ok(host, 'vetrioHost defined');
  assert.ok(Object.isFrozen(host) && Object.isFrozen(host.invoke), 'frozen');
  app.window.vetrioHost = null;
  assert.equal(app.window.vetrioHost, host, 'not writable');
  assert.equal(Object.keys(app.window).includes('vetrioHost'), false, 'not enumerable');

  // A page that replaces globals after the script ran changes nothing.
  app.window.String = () => 'hijacked';
  app.window.Promise = function () { throw new Error('hijacked'); };

  const first = host.invoke('read_clipboard');
  const second = host.invoke('protect_secret', {value: '理迅'});
  assert.deepEqual(JSON.parse(JSON.stringify(app.posted)), [
    {key: 'KEY"<', id: '1', command: 'read_clipboard', args: '{}'},
    {key: 'KEY"<', id: '2', command: 'protect_secret', args: '{"value":"理迅"}'},
  ]);
  app.reply({id: '2', ok: false, value: 'protection is unavailable'});
  app.reply({id: '9', ok: true, value: 'nobody asked'});
  app.reply('not an object');
  app.reply(null);
  app.reply({id: '1', ok: true, value: 'a\u0000b 😀'});
  assert.equal(await first, 'a\u0000b 😀');
  await assert.rejects(second, (error) => error instanceof Error && error.message === 'protection is unavailable');
  // Answered calls are forgotten: a second answer for id 1 goes nowhere.
  app.reply({id: '1', ok: true, value: 'again'});

  await assert.rejects(host.invoke('protect_secret', ['x']), TypeError);
  await assert.rejects(host.invoke('protect_secret', 'x'), TypeError);
  assert.equal(app.posted.length, 2, 'refused arguments never reach the host');

  assert.equal(makeWindow('http://vetrio.localhost', false).window.vetrioHost, undefined, 'child frame');
  assert.equal(makeWindow('https://example.com', true).window.vetrioHost, undefined, 'other origin');
  assert.equal(makeWindow('http://vetrio.localhost:8080', true).window.vetrioHost, undefined, 'other port');
  console.log('ok');
})().catch((error) => { console.error(error); process.exit(1); });
)JS";

TEST(WebView2BridgeTest, ScriptRunsInAPageStandIn) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vetrio-bridge-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&kHarness)));
  std::filesystem::create_directories(dir);
  const auto script_path = dir / "bridge.js";
  const auto harness_path = dir / "harness.js";
  std::ofstream(script_path) << WebView2BridgeScript("KEY\"<", "http://vetrio.localhost");
  std::ofstream(harness_path) << kHarness;
  const std::string command = "node " + harness_path.string() + " " + script_path.string() + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
  }
  EXPECT_EQ(output, "ok\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vetrio
