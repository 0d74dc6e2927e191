// File drops from other programs onto the web view.
#include "drop_gtk.h"

#include <optional>
#include <utility>

#include "dropped_file_linux.h"

namespace vetrio {
namespace {

// The script world of the drop script and its message handler: page scripts
// live in the main world and can reach neither.
constexpr char kWorld[] = "vetrio-drop";
constexpr char kMessageName[] = "vetrioDrop";
constexpr char kSeenKey[] = "vetrio-drop-seen";

// How long a dropped drag's files wait for the page's drop to claim them.
constexpr guint kUnclaimedDropMs = 5000;

// Runs in the drop world at document start. When the host has said that the
// current drag carries files from another program, the drop that WebKit
// delivers without them is stopped before any page listener sees it, and the
// same drop is dispatched again, at the same target, with the files.
constexpr char kScript[] = R"JS((() => {
'use strict';
let external = false;
globalThis.vetrioExternalDrag = (value) => { external = value; };
const handler = window.webkit.messageHandlers.vetrioDrop;
window.addEventListener('drop', (event) => {
  // Only a drop the user made: page script can dispatch drop events of its own.
  if (!event.isTrusted) return;
  const transfer = event.dataTransfer;
  if (!external || !transfer || transfer.files.length > 0) return;
  external = false;
  event.preventDefault();
  event.stopImmediatePropagation();
  const target = event.target;
  const init = {
    bubbles: true, cancelable: true, composed: true,
    clientX: event.clientX, clientY: event.clientY, screenX: event.screenX, screenY: event.screenY,
    ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
    button: event.button, buttons: event.buttons,
  };
  handler.postMessage('take').then((files) => {
    const data = new DataTransfer();
    for (const file of files) {
      const text = atob(file.base64);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      data.items.add(new File([bytes], file.name, {type: file.type, lastModified: file.lastModified}));
    }
    target.dispatchEvent(new DragEvent('drop', {...init, dataTransfer: data}));
  }, () => {});
}, true);
})();
)JS";

// One dropped picture as the page gets it.
JSCValue* FileValue(JSCContext* context, const DroppedFile& file) {
  JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* member = jsc_value_new_string(context, file.name.c_str());
  jsc_value_object_set_property(value, "name", member);
  g_object_unref(member);
  member = jsc_value_new_string(context, file.type.c_str());
  jsc_value_object_set_property(value, "type", member);
  g_object_unref(member);
  member = jsc_value_new_number(context, file.last_modified_ms);
  jsc_value_object_set_property(value, "lastModified", member);
  g_object_unref(member);
  // As base64 text: an ArrayBuffer does not survive the trip to the page.
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(file.bytes.data()), file.bytes.size());
  member = jsc_value_new_string(context, base64);
  g_free(base64);
  jsc_value_object_set_property(value, "base64", member);
  g_object_unref(member);
  return value;
}

// One drop's files on their way from the disk to the page: read on a worker
// thread, answered from the main loop. Owns its references to the reply.
struct TakeJob {
  std::vector<std::string> uris;
  std::vector<DroppedFile> files;
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  TakeJob(std::vector<std::string> u, WebKitScriptMessageReply* r, JSCContext* c)
      : uris(std::move(u)), reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~TakeJob() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  TakeJob(const TakeJob&) = delete;
  TakeJob& operator=(const TakeJob&) = delete;
};

void ReadFilesOnWorker(GTask*, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<TakeJob*>(data);
  for (const std::string& uri : job.uris) {
    if (std::optional<DroppedFile> file = ReadDroppedImage(uri)) job.files.push_back(std::move(*file));
  }
}

void AnswerWithFiles(GObject*, GAsyncResult* result, gpointer) {
  auto& job = *static_cast<TakeJob*>(g_task_get_task_data(G_TASK(result)));
  JSCValue* files = jsc_value_new_array(job.context, G_TYPE_NONE);
  guint index = 0;
  for (const DroppedFile& file : job.files) {
    JSCValue* value = FileValue(job.context, file);
    jsc_value_object_set_property_at_index(files, index++, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_return_value(job.reply, files);
  g_object_unref(files);
}

}  // namespace

FileDrops::FileDrops(WebKitWebView* view, WebKitUserContentManager* content, std::string_view app_origin)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))) {
  const std::string allowed = std::string(app_origin) + "/*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageName, kWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageName;
  message_handler_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(OnTakeFiles), this);
  // Connected before WebKit's own handlers run (these signals run theirs last).
  view_handlers_ = {
      g_signal_connect(view_, "drag-motion", G_CALLBACK(OnDragMotion), this),
      g_signal_connect(view_, "drag-leave", G_CALLBACK(OnDragLeave), this),
      g_signal_connect(view_, "drag-drop", G_CALLBACK(OnDragDrop), this),
      g_signal_connect(view_, "drag-data-received", G_CALLBACK(OnDragDataReceived), this),
  };
}

FileDrops::~FileDrops() {
  CancelForget();
  for (gulong handler : view_handlers_) g_signal_handler_disconnect(view_, handler);
  g_signal_handler_disconnect(content_, message_handler_);
  g_object_unref(content_);
  g_object_unref(view_);
}

void FileDrops::TellPage(bool external_files) {
  webkit_web_view_evaluate_javascript(view_, external_files ? "vetrioExternalDrag(true)" : "vetrioExternalDrag(false)",
                                      -1, kWorld, nullptr, nullptr, nullptr, nullptr);
}

void FileDrops::Forget() {
  CancelForget();
  uris_.clear();
  dropped_ = false;
  TellPage(false);
}

void FileDrops::ForgetLater(guint delay_ms) {
  CancelForget();
  forget_source_ = g_timeout_add(delay_ms, [](gpointer self) {
    auto& drops = *static_cast<FileDrops*>(self);
    drops.forget_source_ = 0;
    drops.Forget();
    return G_SOURCE_REMOVE;
  }, this);
}

void FileDrops::CancelForget() {
  if (forget_source_ != 0) g_source_remove(std::exchange(forget_source_, 0));
}

// Every signal of a drag passes here first: a drag not seen before starts a
// new record, whatever the last one held.
void FileDrops::Begin(GdkDragContext* drag) {
  if (g_object_get_data(G_OBJECT(drag), kSeenKey) != nullptr) return;
  g_object_set_data(G_OBJECT(drag), kSeenKey, GINT_TO_POINTER(1));
  Forget();
}

gboolean FileDrops::OnDragMotion(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer self) {
  static_cast<FileDrops*>(self)->Begin(drag);
  return FALSE;  // WebKit's own handler decides
}

// GTK sends a leave both when the drag goes away and just before a drop; the
// drop that may follow at once cancels this.
void FileDrops::OnDragLeave(GtkWidget*, GdkDragContext* drag, guint, gpointer self) {
  auto& drops = *static_cast<FileDrops*>(self);
  drops.Begin(drag);
  if (!drops.dropped_) drops.ForgetLater(0);
}

gboolean FileDrops::OnDragDrop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer self) {
  auto& drops = *static_cast<FileDrops*>(self);
  drops.Begin(drag);
  drops.dropped_ = true;
  // The page's drop comes at once; a record nobody takes by then is dropped.
  drops.ForgetLater(kUnclaimedDropMs);
  return FALSE;  // WebKit's own handler performs the drop
}

// WebKit asks for each kind of data a drag offers; each answer lands here
// before WebKit takes it.
void FileDrops::OnDragDataReceived(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                                   guint, gpointer self) {
  auto& drops = *static_cast<FileDrops*>(self);
  drops.Begin(drag);
  // A drag whose source is a widget of this process started inside the page.
  if (gtk_drag_get_source_widget(drag) != nullptr) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (g_str_has_prefix(*uri, "file:")) drops.uris_.emplace_back(*uri);
  }
  g_strfreev(uris);
  if (!drops.uris_.empty()) drops.TellPage(true);
}

// The drop script asks for the files of the drop it stopped: the files of the
// drag just dropped, read now, in the drag's order. The record is used up, so
// each list is handed out once; without a drop there is nothing to hand out.
gboolean FileDrops::OnTakeFiles(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto& drops = *static_cast<FileDrops*>(self);
  std::vector<std::string> uris;
  if (drops.dropped_) uris.swap(drops.uris_);
  drops.Forget();
  // Read away from the window's thread: pictures may be large and disks slow.
  auto* job = new TakeJob(std::move(uris), reply, jsc_value_get_context(message));
  GTask* task = g_task_new(nullptr, nullptr, AnswerWithFiles, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<TakeJob*>(data); });
  g_task_run_in_thread(task, ReadFilesOnWorker);
  g_object_unref(task);
  return TRUE;
}

}  // namespace vetrio
