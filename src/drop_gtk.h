// Files dropped from other programs. WebKitGTK hands the page drop events
// without their files; this records the files of a drag that came from outside
// the process and lets the page-side script deliver them as a `drop` event
// whose dataTransfer.files holds real File objects.
#ifndef VETRIO_SRC_DROP_GTK_H_
#define VETRIO_SRC_DROP_GTK_H_

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"

namespace vetrio {

class FileDrops {
 public:
  // Page-side part, run inside the bridge script's closure (see BridgeScript).
  static std::string_view Script();

  // Watches drags onto `view` and answers the script's requests for the
  // dropped files on `content`. Main thread only.
  FileDrops(const Bridge& bridge, WebKitWebView* view, WebKitUserContentManager* content);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

 private:
  static void OnDragDataReceived(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                                 guint, gpointer self);
  static gboolean OnTakeFiles(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self);

  const Bridge& bridge_;
  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::vector<std::string> uris_;  // file URIs of the last drag from outside the process
  gulong drag_handler_ = 0;
  gulong message_handler_ = 0;
};

}  // namespace vetrio

#endif  // VETRIO_SRC_DROP_GTK_H_
