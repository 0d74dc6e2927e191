// Files dropped from other programs. WebKitGTK gives the page drop events
// without their files; FileDrops records the file URIs of a drag that comes
// from outside the process, and a script in a world of its own (which the page
// cannot reach) turns the drop into a `drop` event whose dataTransfer.files
// holds real File objects built from the bytes the host hands over. A drag
// that starts inside the page never yields a file. Only a drop the user made
// (a trusted event) claims files, and only the files of that drag, once: the
// record is forgotten when the drag leaves the window or ends unclaimed.
// Only pictures up to kMaxDroppedImageBytes are handed over, read on a worker
// thread (dropped_file_linux.h).
#ifndef VETRIO_SRC_DROP_GTK_H_
#define VETRIO_SRC_DROP_GTK_H_

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace vetrio {

class FileDrops {
 public:
  // Watches drags onto `view` and serves the drop script on `content` for
  // documents of `app_origin`. Main thread only; holds a reference to both.
  FileDrops(WebKitWebView* view, WebKitUserContentManager* content, std::string_view app_origin);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

 private:
  static gboolean OnDragMotion(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer self);
  static void OnDragLeave(GtkWidget*, GdkDragContext* drag, guint, gpointer self);
  static gboolean OnDragDrop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer self);
  static void OnDragDataReceived(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                                 guint, gpointer self);
  static gboolean OnTakeFiles(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self);
  void TellPage(bool external_files);
  void Begin(GdkDragContext* drag);
  void Forget();
  void ForgetLater(guint delay_ms);
  void CancelForget();

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::vector<std::string> uris_;  // file URIs of the current drag, when it came from outside
  bool dropped_ = false;           // the current drag was dropped on the view
  guint forget_source_ = 0;
  std::vector<gulong> view_handlers_;
  gulong message_handler_ = 0;
};

}  // namespace vetrio

#endif  // VETRIO_SRC_DROP_GTK_H_
