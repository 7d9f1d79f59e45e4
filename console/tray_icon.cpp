/*
 * Keeps the state of one notification-area icon and turns its mouse events into commands for a
 * window. SetIcon works out whether to add, change or remove the icon, fills data_ and passes it
 * to the backend. Events come back through OnTrayNotification, which opens the menu for the
 * current submenu or runs its first item. With the Qt backend, QSystemTrayIcon's activations are
 * translated into those same events. data_.icon records whether an icon is shown, and both the
 * next operation and IconShown depend on it.
 */
#include "console/tray_icon.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "console/resources.h"

namespace {

// The tip holds 63 bytes; a cut never splits a UTF-8 character.
std::string CutTip(const std::string& tip) {
  if (tip.size() <= CTrayIcon::kTipLimit) return tip;
  // Steps back over continuation bytes, which have the form 10xxxxxx. If a two-byte character
  // fills bytes 62 and 63, byte 63 is a continuation, so end drops to 62 and the whole character
  // is left out.
  std::size_t end = CTrayIcon::kTipLimit;
  while (end > 0 && (static_cast<unsigned char>(tip[end]) & 0xC0) == 0x80) --end;
  return tip.substr(0, end);
}

}  // namespace

// The order matters: the first item is the default one in the popup and the one a double click
// runs.
std::vector<TrayMenuItem> TrayMenu(unsigned menuId, int submenu) {
  if (menuId != kIdTrayIcon) return {};
  switch (submenu) {
    case 0:
      return {{"&Control", kCmdControl}, {"&Start", kCmdStart}, {"Exit", kCmdExit}};
    case 1:
      return {{"&Control", kCmdControl}, {"&Stop", kCmdStop}, {"&Open Desktop", kCmdOpenDesktop}, {"Exit", kCmdExit}};
    default:
      return {};
  }
}

CTrayIcon::CTrayIcon(unsigned id, std::unique_ptr<TrayBackend> backend) : backend_(std::move(backend)) {
  if (!backend_) {
    auto qt = std::make_unique<QtTrayBackend>();
    // The backend needs this pointer to report events. It belongs to this object, so the pointer
    // stays valid for the backend's whole life.
    qt->SetOwner(this);
    backend_ = std::move(qt);
  }
  data_.id = id;
  data_.tip = CutTip(console::LoadString(id).toStdString());
}

// Runs while backend_ still exists, since members are destroyed after the destructor's body; an
// icon that is shown is removed through it.
CTrayIcon::~CTrayIcon() { SetIcon(0u); }

void CTrayIcon::SetNotificationWnd(TrayCommandTarget* window, unsigned message) {
  window_ = window;
  // Without a window the message becomes 0, so SetIcon stops setting kMessage.
  data_.callbackMessage = window ? message : 0;
}

bool CTrayIcon::SetIcon(unsigned id) {
  if (id == 0) return SetIcon(0u, nullptr);
  // Giving only an id also resets the tip to that id's own string, so a custom tip does not
  // survive this overload.
  data_.tip = CutTip(console::LoadString(id).toStdString());
  return SetIcon(id, nullptr);
}

bool CTrayIcon::SetIcon(unsigned icon, const char* tip) {
  TrayBackend::Operation operation;
  data_.flags = 0;
  if (icon != 0) {
    // The first icon is an add and later ones are changes: from 0 to 173 adds, from 173 to 174
    // modifies.
    operation = data_.icon != 0 ? TrayBackend::kModify : TrayBackend::kAdd;
    data_.icon = icon;
    data_.flags = NotifyIconData::kIcon;
  } else {
    // Removing an icon that is not shown succeeds without a call to the backend.
    if (data_.icon == 0) return true;
    operation = TrayBackend::kDelete;
  }
  if (tip) data_.tip = CutTip(tip);
  // An empty tip leaves the flag out, so the backend is not asked to change the tip.
  if (!data_.tip.empty()) data_.flags |= NotifyIconData::kTip;
  if (window_ && data_.callbackMessage) data_.flags |= NotifyIconData::kMessage;
  const bool done = backend_->Notify(operation, data_);
  // A failed change also counts as no icon, so the next SetIcon with an icon tries a fresh add.
  if (operation == TrayBackend::kDelete || !done) data_.icon = 0;
  return done;
}

long CTrayIcon::OnTrayNotification(unsigned id, unsigned event) {
  // Events for another icon, and those other than a right-button release or a double click, go
  // unhandled.
  if (id != data_.id || (event != kWmRButtonUp && event != kWmLButtonDblClk)) return 0;
  const std::vector<TrayMenuItem> items = TrayMenu(data_.id, submenu_);
  if (items.empty()) return 0;
  if (event == kWmRButtonUp) {
    if (window_) window_->SetForeground();
    // Waits for the user's choice; 0 means the menu was dismissed and no command is sent.
    const unsigned chosen = backend_->TrackPopupMenu(items, 0);
    if (chosen != 0 && window_) window_->OnTrayCommand(chosen);
  } else if (window_) {
    window_->OnTrayCommand(items.front().command);
  }
  return 1;
}

QtTrayBackend::QtTrayBackend() = default;

QtTrayBackend::~QtTrayBackend() = default;

bool QtTrayBackend::Notify(Operation operation, const NotifyIconData& data) {
  if (operation == kDelete) {
    // Destroying the object takes the icon away; with none present this does nothing and still
    // reports success.
    icon_.reset();
    return true;
  }
  if (operation == kAdd) {
    // Failing here lets the caller record that no icon is shown.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_ = std::make_unique<QSystemTrayIcon>();
    id_ = data.id;
    // Only the context and double-click reasons are translated; a single click, for one, is
    // ignored.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (!owner_) return;
      if (reason == QSystemTrayIcon::Context)
        owner_->OnTrayNotification(id_, kWmRButtonUp);
      else if (reason == QSystemTrayIcon::DoubleClick)
        owner_->OnTrayNotification(id_, kWmLButtonDblClk);
    });
  }
  // A change without an earlier successful add has nothing to act on and fails.
  if (!icon_) return false;
  if (data.flags & NotifyIconData::kIcon) icon_->setIcon(console::LoadIcon(data.icon));
  if (data.flags & NotifyIconData::kTip) icon_->setToolTip(QString::fromStdString(data.tip));
  icon_->show();
  return icon_->isVisible();
}

unsigned QtTrayBackend::TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) {
  QMenu menu;
  unsigned chosen = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    QAction* action = menu.addAction(QString::fromStdString(items[i].text));
    const unsigned command = items[i].command;
    // chosen can be captured by reference because exec returns before this function does; command
    // is copied, as it lasts for one pass of the loop.
    QObject::connect(action, &QAction::triggered, [&chosen, command] { chosen = command; });
    if (int(i) == defaultItem) {
      // The default item is drawn in bold, as the desktop's own menus do.
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu.setDefaultAction(action);
    }
  }
  menu.exec(QCursor::pos());
  return chosen;
}
