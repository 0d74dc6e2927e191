// File drops from other programs (work in progress).
#include "drop_gtk.h"

namespace vetrio {

std::string_view FileDrops::Script() {
  return R"JS(
for (const type of ['dragenter', 'dragover', 'drop']) {
  window.addEventListener(type, (event) => {
    const dt = event.dataTransfer;
    console.log('DROPDEBUG', type, JSON.stringify(dt ? [...dt.types] : null), dt ? dt.files.length : -1, dt ? dt.items.length : -1);
    if (type !== 'drop') event.preventDefault();
  }, true);
}
)JS";
}

FileDrops::FileDrops(const Bridge& bridge, WebKitWebView* view, WebKitUserContentManager* content)
    : bridge_(bridge), view_(view), content_(content) {}

FileDrops::~FileDrops() = default;

void FileDrops::OnDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                                   gpointer) {}

gboolean FileDrops::OnTakeFiles(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
  return FALSE;
}

}  // namespace vetrio
