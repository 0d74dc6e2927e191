// The floor of scripts/bench-service.sh: cpp-httplib, the service's HTTP library, with the same
// thread pool and keep-alive settings, answering GET with the bytes of a file and POST with a
// fixed small answer, from memory. What the service costs is its distance from this.
//
// Usage: bench-service-floor PORT BODY_FILE
#include <httplib.h>

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bench-service-floor PORT BODY_FILE\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  server.Get(R"(/.*)", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json; charset=utf-8");
  });
  server.Post(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json; charset=utf-8");
  });
  return server.listen("127.0.0.1", std::stoi(argv[1])) ? 0 : 1;
}
