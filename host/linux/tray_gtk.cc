// The StatusNotifierItem and its three-entry dbusmenu.
#include "tray_gtk.h"

#include <utility>
#include <vector>

#include "icon.h"

namespace vetrio {
namespace {

// Puts a tray item and its menu on the session bus as two objects and keeps the item registered
// with whatever watcher owns the well-known name. The constructor exports both objects and then
// starts the watch; from there the main loop drives everything through the static callbacks, which
// get the Tray back from their user data. Watcher events and the registration reply end in
// SetAvailable, while bus calls end in OnItemCall or OnMenuCall, which run the caller's actions.
// The menu is constant, so its layout is built afresh for a request and its revision does not
// change.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
// Hosts learn this path from the item's Menu property, so the registration and OnItemProperty must
// both use this constant.
constexpr char kMenuPath[] = "/MenuBar";

// GDBus dispatches by this description: a method or property not declared here does not reach
// OnItemCall or OnItemProperty. The types must match the values that OnItemProperty builds.
constexpr char kItemXml[] = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
</node>)xml";

// As with the item, this decides what reaches OnMenuCall and OnMenuProperty, and the argument
// types here are what the format strings in OnMenuCall rely on when they unpack parameters.
constexpr char kMenuXml[] = R"xml(<node>
<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
</interface>
</node>)xml";

// The menu: ids 1 to 4 under the root, 0.
enum MenuId : int { kRoot = 0, kShow = 1, kCapture = 2, kSeparator = 3, kQuit = 4 };
struct MenuEntry {
  int id;
  const char* label;  // nullptr: a separator
};
// The array order is the order on screen. Ids must stay distinct: EntryProperties does not stop at
// the first match, so a repeated id would put the same keys into one dictionary twice.
constexpr MenuEntry kEntries[] = {{kShow, "显示理迅"}, {kCapture, "记一条"}, {kSeparator, nullptr}, {kQuit, "退出"}};

// Returns a floating a{sv} for the caller to hand to a container or sink. An id that is neither
// the root nor in kEntries yields an empty dictionary, not an error.
GVariant* EntryProperties(int id) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == kRoot) {
    // Marks the root as a node with children; without it a host has no sign that the entries below
    // form a menu.
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  }
  for (const MenuEntry& entry : kEntries) {
    if (entry.id != id) continue;
    if (entry.label == nullptr) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.label));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
  }
  return g_variant_builder_end(&props);
}

// Builds one node as (id, properties, children). With depth 0 the root comes without children,
// with 1 it has its entries, and a negative depth such as -1 never reaches 0 and so means no
// limit. The recursion still ends, because no entry has the root's id and other nodes get no
// children.
GVariant* Layout(int id, int depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == kRoot && depth != 0) {
    for (const MenuEntry& entry : kEntries) {
      g_variant_builder_add(&children, "v", Layout(entry.id, depth - 1));
    }
  }
  // "@a{sv}" takes the finished dictionary as it is, while "av" takes the builder and ends it, so
  // children needs no separate end or clear.
  return g_variant_new("(i@a{sv}av)", id, EntryProperties(id), &children);
}

// The icon at each built-in size as ARGB32 in network byte order, as the item's pixmaps are.
GVariant* IconPixmaps() {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const int size : kWindowIconSizes) {
    const std::vector<std::uint8_t> rgba = DrawIcon(size);
    std::vector<std::uint8_t> argb(rgba.size());
    // Moves alpha from last to first within each pixel: bytes 10 20 30 FF become FF 10 20 30.
    // Working on single bytes gives network order on a host of either endianness.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    // The array is copied into the variant, so argb may go away at the end of this round.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

}  // namespace

// When there is no session bus, the remaining fields keep their null and zero defaults, and the
// destructor relies on bus_ being null to skip the teardown.
Tray::Tray(TrayActions actions) : actions_(std::move(actions)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;
  cancel_ = g_cancellable_new();
  item_info_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  menu_info_ = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  // The null third member is the property setter: both interfaces declare their properties
  // read-only.
  static const GDBusInterfaceVTable kItemTable = {OnItemCall, OnItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable kMenuTable = {OnMenuCall, OnMenuProperty, nullptr, {}};
  item_object_ = g_dbus_connection_register_object(bus_, kItemPath, item_info_->interfaces[0], &kItemTable, this,
                                                   nullptr, nullptr);
  menu_object_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info_->interfaces[0], &kMenuTable, this,
                                                   nullptr, nullptr);
  // Comes after both objects are exported, so that a watcher which reads the item as soon as it is
  // registered finds it and its menu. GIO calls one of the two handlers once the main loop runs,
  // even when nobody owns the name.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, OnWatcherAppeared,
                                          OnWatcherVanished, this, nullptr);
}

Tray::~Tray() {
  if (bus_ == nullptr) return;
  // A registration call may still be pending with this Tray as its data. Cancelling makes its
  // callback end with G_IO_ERROR_CANCELLED, the one outcome that leaves the pointer alone.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  // An id of 0 means that the watch or registration was not made, so there is nothing to undo.
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
  if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
  g_dbus_node_info_unref(item_info_);
  g_dbus_node_info_unref(menu_info_);
  // The session connection is shared within the process; this gives up the tray's own reference
  // and does not close it.
  g_object_unref(bus_);
}

void Tray::SetAvailable(bool available) {
  // Before the first answer available_ is false already, so comparing it alone would swallow a
  // first "not available". With answered_ false that answer is still passed on; a second false in
  // a row is dropped.
  if (answered_ && available_ == available) return;
  answered_ = true;
  available_ = available;
  // Runs after the state is stored, so a callback that asks available() gets the new value.
  if (actions_.changed) actions_.changed(available);
}

// A watcher is there: register the item by this connection's name (the item is at the
// conventional path, /StatusNotifierItem).
void Tray::OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  // Asynchronous, so the main loop is not held up by a slow watcher. This runs anew whenever the
  // name gets an owner, which registers the item again after a watcher restarts.
  g_dbus_connection_call(
      bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      tray->cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // On cancellation the Tray may already be destroyed, so data must not be used here.
          // Other errors, a timeout among them, count as no tray.
          if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_printerr("理迅: the tray did not take the client's item: %s\n", error->message);
            static_cast<Tray*>(data)->SetAvailable(false);
          }
          g_error_free(error);
          return;
        }
        g_variant_unref(reply);
        static_cast<Tray*>(data)->SetAvailable(true);
      },
      tray);
}

// Also called soon after the start when no watcher is running, which is how the first answer
// becomes false.
void Tray::OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<Tray*>(self)->SetAvailable(false);
}

// Both Event and EventGroup lead here. The separator's id and unknown ids match no line and do
// nothing, and an action left empty is skipped. The time is the event's timestamp, passed on
// unchanged.
void Tray::Clicked(int id, std::uint32_t time) {
  if (id == kShow && actions_.show) actions_.show(time);
  if (id == kCapture && actions_.capture) actions_.capture(time);
  if (id == kQuit && actions_.quit) actions_.quit();
}

void Tray::OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  // Answers before acting, so the caller does not wait for the window to be shown. All the
  // declared item methods return nothing, hence one empty reply for them; those other than
  // Activate are acknowledged without effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Activate brings only coordinates, no timestamp, so the action gets 0.
  if (g_strcmp0(method, "Activate") == 0 && tray->actions_.show) tray->actions_.show(0);
}

GVariant* Tray::OnItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
  if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
  if (g_strcmp0(name, "Id") == 0) return g_variant_new_string("vetrio");
  if (g_strcmp0(name, "Title") == 0) return g_variant_new_string("理迅");
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
  if (g_strcmp0(name, "WindowId") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string("");
  // Drawn again on each read; no copy is kept.
  if (g_strcmp0(name, "IconPixmap") == 0) return IconPixmaps();
  if (g_strcmp0(name, "ToolTip") == 0) {
    // An empty array has no element to take its type from, so the type is given explicitly.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "理迅", "");
  }
  // False tells the host that the item can be activated, so a primary click can arrive as Activate
  // instead of opening the menu.
  if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// Each branch answers the invocation exactly once. Returning a reply gives up the invocation, and
// with it the hold on parameters, so whatever is needed later is read out first.
void Tray::OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (g_strcmp0(method, "GetLayout") == 0) {
    gint32 parent = 0;
    gint32 depth = -1;
    // The null skips the list of wanted property names: the reply holds all properties of a node
    // whatever was asked for.
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, Layout(parent, depth)));
  } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariantIter* ids = nullptr;
    // Allocates the iterator, which is why it is freed below; the property names are skipped here
    // too.
    g_variant_get(parameters, "(aias)", &ids, nullptr);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) g_variant_builder_add(&found, "(i@a{sv})", id, EntryProperties(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
  } else if (g_strcmp0(method, "GetProperty") == 0) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* props = EntryProperties(id);
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    // EntryProperties returns a floating reference; sinking and then dropping it frees the
    // dictionary. The looked-up value holds its own reference and stays valid.
    g_variant_unref(g_variant_ref_sink(props));
    if (value == nullptr) {
      // Reached, for example, when the separator is asked for its label, or for any property of an
      // unknown id.
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    }
  } else if (g_strcmp0(method, "Event") == 0) {
    gint32 id = 0;
    const gchar* event = nullptr;
    guint32 time = 0;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, &time);
    // The event name points into parameters, so it is compared before the reply gives up the
    // invocation.
    const bool clicked = g_strcmp0(event, "clicked") == 0;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) tray->Clicked(id, time);
  } else if (g_strcmp0(method, "EventGroup") == 0) {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    // Clicks are copied out as id and time, so that they outlive parameters and run, in the order
    // received, after the reply is sent.
    std::vector<std::pair<int, std::uint32_t>> clicks;
    gint32 id = 0;
    const gchar* event = nullptr;
    guint32 time = 0;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, &time)) {
      if (g_strcmp0(event, "clicked") == 0) clicks.emplace_back(id, time);
    }
    g_variant_iter_free(events);
    // The text form needs "@ai", since an empty list alone does not tell its element type.
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@ai [],)"));
    for (const auto& [clicked, at] : clicks) tray->Clicked(clicked, at);
  } else if (g_strcmp0(method, "AboutToShow") == 0) {
    // The entries are fixed, so a host never has to fetch the layout again before opening the
    // menu.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@ai [], @ai [])"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* Tray::OnMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
  if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
  if (g_strcmp0(name, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
  if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace vetrio
