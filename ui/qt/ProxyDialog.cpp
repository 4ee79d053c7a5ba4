/*
 * Edits one proxy entry: name, server and port fields, a radio group whose button ids are the type
 * numbers, PASV and authentication ticks, and user and password fields. ApplyEnabling reruns on
 * every type or authentication toggle. Store copies the widgets back into a TproxyData, and
 * RunProxyDialog hands the dialog type and entry to RunAndStore.
 */
#include "ui/qt/ProxyDialog.h"

#include <QDialogButtonBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "ui/qt/QtText.h"

namespace tq {

namespace {

// The count comes from the caption array, so each caption gets one radio button.
constexpr int kTypeCount = static_cast<int>(std::size(kProxyTypeCaptions));

// The whole string must parse as an integer of at least 1. An empty string, "8080x", "0" or an int
// overflow yields kDefaultPort, and "70000" is capped to 65535.
int PortOf(const std::string& text) {
    int port = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 1) return TFormNewProxy::kDefaultPort;
    return std::min(port, 65535);
}

} // namespace

TFormNewProxy::TFormNewProxy(QWidget* parent, const TproxyData& entry) : TConfirmDialog(parent) {
    setWindowTitle(QStringLiteral("代理设置"));

    name_ = new QLineEdit(QStr(entry.ProxyName), this);
    server_ = new QLineEdit(QStr(entry.ServerName), this);
    port_ = new QSpinBox(this);
    // Ports end at 65535; a larger number could only fail at connect time.
    port_->setRange(1, 65535);
    port_->setValue(PortOf(entry.ServerPort));
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("代理名称"), name_);
    fields->addRow(QStringLiteral("服务器"), server_);
    fields->addRow(QStringLiteral("端口"), port_);

    auto* typeBox = new QGroupBox(QStringLiteral("代理类型"), this);
    auto* typeGrid = new QGridLayout(typeBox);
    type_ = new QButtonGroup(this);
    for (int t = 0; t < kTypeCount; ++t) {
        auto* b = new QRadioButton(QString::fromUtf8(kProxyTypeCaptions[t]), typeBox);
        type_->addButton(b, t);
        // Five buttons per column: with nine types, 0–4 fill column 0 and 5–8 fill column 1.
        typeGrid->addWidget(b, t % 5, t / 5);
    }
    // An out-of-range stored type leaves no button checked; Store then keeps the old type.
    if (QAbstractButton* b = type_->button(entry.Type)) b->setChecked(true);
    // This connects only after the initial check, because ApplyEnabling reads auth_, user_ and
    // password_, which do not exist yet.
    connect(type_, &QButtonGroup::idToggled, this, [this] { ApplyEnabling(); });

    pasv_ = NewTick(QStringLiteral("PASV模式"), entry.PasvMode, this);
    auth_ = NewTick(QStringLiteral("服务器需要验证"), entry.Authenticate, this);
    connect(auth_, &QCheckBox::toggled, this, [this] { ApplyEnabling(); });
    user_ = new QLineEdit(QStr(entry.UserName), this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    // A longer password that came with the entry is kept whole.
    const QString password = QStr(entry.PassWord);
    // The limit is 50 or the stored password's length, whichever is larger, so a 60-character
    // password gets a limit of 60.
    password_->setMaxLength(std::max<int>(kPasswordMaxChars, static_cast<int>(password.size())));
    password_->setText(password);
    auto* login = new QFormLayout;
    login->addRow(QStringLiteral("用户名"), user_);
    login->addRow(QStringLiteral("密码"), password_);

    auto* main = new QVBoxLayout(this);
    main->addLayout(fields);
    main->addWidget(typeBox);
    main->addWidget(pasv_);
    main->addWidget(auth_);
    main->addLayout(login);
    main->addWidget(NewButtonRow());
    setMinimumWidth(420);
    // This single call sets the initial enabling once every widget exists.
    ApplyEnabling();
}

QAbstractButton* TFormNewProxy::TypeButton(int type) const { return type_->button(type); }

void TFormNewProxy::ApplyEnabling() {
    // Both id 0 ("直接连接") and -1 (nothing checked) disable server and port.
    const bool proxy = type_->checkedId() > 0;
    server_->setEnabled(proxy);
    port_->setEnabled(proxy);
    user_->setEnabled(auth_->isChecked());
    password_->setEnabled(auth_->isChecked());
}

void TFormNewProxy::Store(TproxyData& entry) const {
    entry.ProxyName = StdStr(name_->text());
    // Only the server is trimmed; the name, user and password are stored as typed.
    entry.ServerName = StdStr(server_->text().trimmed());
    entry.ServerPort = std::to_string(port_->value());
    if (type_->checkedId() >= 0) entry.Type = type_->checkedId();
    entry.PasvMode = pasv_->isChecked();
    entry.Authenticate = auth_->isChecked();
    entry.UserName = StdStr(user_->text());
    entry.PassWord = StdStr(password_->text());
}

bool RunProxyDialog(QWidget* parent, TproxyData& entry) {
    return RunAndStore<TFormNewProxy>(parent, entry);
}

} // namespace tq
