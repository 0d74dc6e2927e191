// Start-up in its fixed order: call key, command handler, context (on an 8 MiB
// thread), application, event loop.
#include "lib.h"

#include <array>
#include <cstdint>
#include <iostream>
#include <optional>
#include <utility>

#include "autostart.h"
#include "bridge.h"
#include "commands.h"
#include "context.h"
#include "manifest.h"
#include "random.h"
#include "shell.h"
#include "thread.h"
#include "z85.h"

namespace vetrio {
namespace {

constexpr std::size_t kCallKeyBytes = 16;              // 20 characters once in Z85
constexpr std::size_t kContextStackBytes = 8'388'608;  // 8 MiB
constexpr int kContextFailedStatus = 101;
constexpr int kFailedStatus = 1;

// Step 1: 16 bytes from the system's generator, as Z85.
std::optional<std::string> MakeCallKey() {
  std::array<std::uint8_t, kCallKeyBytes> bytes{};
  if (!FillRandom(bytes)) return std::nullopt;
  return Z85Encode(bytes);
}

}  // namespace

int Run(int argc, const char* const* argv) {
  NameCurrentThread("main");
  const Manifest& manifest = AppManifest();

  std::optional<std::string> call_key = MakeCallKey();
  if (!call_key) {
    std::cerr << "vetrio: the system's random-number generator cannot be read\n";
    return kFailedStatus;
  }

  // Step 2: the one command handler.
  CommandHandler handler = MakeCommandHandler();

  // Step 3: the context, on a thread of its own, joined before anything else runs.
  std::variant<AppContext, std::string> built = std::string("the context was not built");
  if (std::optional<std::string> error = RunOnThreadAndJoin(
          kContextStackBytes, [&] { built = BuildContext(manifest, StoredFiles()); })) {
    std::cerr << "vetrio: the thread that builds the application context could not be created: "
              << *error << '\n';
    return kFailedStatus;
  }
  if (const std::string* error = std::get_if<std::string>(&built)) {
    std::cerr << "vetrio: the application context could not be created: " << *error << '\n';
    return kContextFailedStatus;
  }
  const AppContext& context = std::get<AppContext>(built);

  // Step 4: the application: the bridge and the window shell.
  const Bridge bridge(std::move(*call_key), std::string(AppOrigin()), manifest.permissions, std::move(handler));
  std::variant<std::unique_ptr<Shell>, std::string> shell = BuildShell(context, bridge, StartOptions{StartsInTray(argc, argv)});
  if (const std::string* error = std::get_if<std::string>(&shell)) {
    std::cerr << manifest.description << "启动失败: " << *error << '\n';
    return kFailedStatus;
  }

  // Step 5: the event loop, until the window closes.
  return std::get<std::unique_ptr<Shell>>(shell)->Run();
}

}  // namespace vetrio
