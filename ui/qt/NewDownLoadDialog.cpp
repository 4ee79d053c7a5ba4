/*
 * Provides the new or edit download dialog as a thin Qt view over TDLFormLogic, which holds every
 * value and rule. Each widget's user signal writes one logic field or calls a logic method. When a
 * call can change more than its own field, ShowFields copies the whole logic state back into the
 * widgets with their signals blocked, so the copy does not flow back into the logic. The first
 * show lets the logic load, fills the choosers and aligns the layout. OK asks the logic for an
 * error message and closes only when it is empty. ShowMessage and ChooseFolder are replaceable
 * function members, so tests can swap the message box and the folder picker.
 */
#include "ui/qt/NewDownLoadDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "download/QNDataSaveDataDefUnit.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QtText.h"

namespace tq {

namespace {

// kIdRole equals Qt::UserRole, which addItem's data argument fills, so the ids passed to addItem
// are found again by findData and currentData. kDepthRole holds a category's depth, and each level
// indents by kIndentPx, so depth 2 gives 32 px.
constexpr int kIdRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kIndentPx = 16;

// Default ShowMessage: a warning box with plain-text format, so the logic's message is never read
// as markup.
void DefaultShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("云棹"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

// Default ChooseFolder; QFileDialog returns an empty string on cancel, which BrowseClicked treats
// as "no change".
QString DefaultChooseFolder(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("下载到"), start);
}

// The category list is the tree flattened; the popup indents each entry by its depth
// so the tree stays readable, while the closed box shows the caption alone.
class ClassIndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // First paints the selection/hover panel across the full row, using an option filled from the
    // item. Then it paints icon and caption in a rect moved right by the item's indent.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem full(option);
        initStyleOption(&full, index);
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : nullptr;
        // The highlight spans the whole row, not only the indented part.
        if (style) style->drawPrimitive(QStyle::PE_PanelItemViewItem, &full, painter, w);
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(Indent(index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    // The hint is widened by the indent so deep captions are not clipped, and the row is at least
    // font height + 8 px tall.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += Indent(index);
        s.setHeight(std::max(s.height(), option.fontMetrics.height() + 8));
        return s;
    }

private:
    // A missing or negative depth reads as 0, so the entry is not indented; depth 3 gives 3 * 16 =
    // 48 px.
    static int Indent(const QModelIndex& index) { return std::max(0, index.data(kDepthRole).toInt()) * kIndentPx; }
};

void SetTextQuietly(QLineEdit* edit, const std::string& text) {
    const QString q = QStr(text);
    // Only when it differs: rewriting the box the user types in would move the caret.
    if (edit->text() != q) edit->setText(q);
}

// findData gives -1 when no item carries the id, and index -1 leaves the box with no current item.
void SelectById(QComboBox* box, int32_t id) {
    box->setCurrentIndex(box->findData(id, kIdRole));
}

// With no current item the id is 0, the same value SelectById leaves when nothing matches.
int32_t ChosenId(const QComboBox* box) {
    return box->currentIndex() < 0 ? 0 : box->currentData(kIdRole).toInt();
}

} // namespace

// The logic is built first, before any widget, because the page builders connect handlers that
// write into it.
TDLForm::TDLForm(QWidget* parent, const TQNoption& options, TDLMangeData& record, const TJobDialogArgs& args)
    : QDialog(parent),
      ShowMessage(DefaultShowMessage),
      ChooseFolder(DefaultChooseFolder),
      logic_(std::make_unique<TDLFormLogic>(record, options, args)) {
    setWindowTitle(QStringLiteral("下载"));

    // The two page buttons stand in for tabs.
    auto* general = new QPushButton(QStringLiteral("常规"), this);
    auto* advanced = new QPushButton(QStringLiteral("高级"), this);
    pageButtons_ = new QButtonGroup(this);
    pageButtons_->setExclusive(true);
    // Both page buttons get the width of the wider one plus 24 px, so they look alike whatever
    // their captions.
    int pageButtonWidth = 0;
    for (QPushButton* b : {general, advanced}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::TabFocus);
        pageButtonWidth = std::max(pageButtonWidth, b->sizeHint().width() + 24);
    }
    for (QPushButton* b : {general, advanced}) b->setMinimumWidth(pageButtonWidth);
    // Button ids are the TDLFormPage values, and the pages are added to the stack in the same
    // order below, so one integer serves as both button id and stack index.
    pageButtons_->addButton(general, static_cast<int>(TDLFormPage::General));
    pageButtons_->addButton(advanced, static_cast<int>(TDLFormPage::Advanced));
    connect(pageButtons_, &QButtonGroup::idClicked, this, [this](int id) { ShowPage(static_cast<TDLFormPage>(id)); });
    auto* pageRow = new QHBoxLayout;
    pageRow->setSpacing(2);
    pageRow->addWidget(general);
    pageRow->addWidget(advanced);
    pageRow->addStretch(1);

    pages_ = new QStackedWidget(this);
    // The page builders create every field widget, so they must run before the tab-order list
    // below reads those pointers.
    pages_->addWidget(BuildGeneralPage());
    pages_->addWidget(BuildAdvancedPage());

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    cancel_->setAutoDefault(false);
    for (QPushButton* b : {ok_, cancel_}) b->setMinimumWidth(std::max(b->sizeHint().width(), 88));
    // OK goes to OkClicked, not straight to accept, so the logic can refuse and keep the dialog
    // open; Cancel rejects with no check.
    connect(ok_, &QPushButton::clicked, this, &TDLForm::OkClicked);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(12, 12, 12, 12);
    main->setSpacing(8);
    main->addLayout(pageRow);
    main->addWidget(pages_, 1);
    main->addWidget(line);
    main->addWidget(buttons);

    // Reading order, page by page, then the bottom buttons and the page buttons.
    QWidget* order[] = {url_,       class_,     dir_,      browse_,     fileName_, connections_,
                        comment_,   StartModeButton(0),    saveDefault_, login_,   user_,
                        password_,  useProxy_,  multiProxy_, httpProxy_, ftpProxy_, referer_,
                        ok_,        cancel_,    general,   advanced};
    // Chains each widget to the next; only the first start-mode radio is in the chain.
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    ShowPage(TDLFormPage::General);
    // At least 560 px wide; the height is the layout's own.
    resize(std::max(sizeHint().width(), 560), sizeHint().height());
}

TDLForm::~TDLForm() = default;

QWidget* TDLForm::BuildGeneralPage() {
    auto* page = new QWidget(this);

    url_ = new QLineEdit(page);
    url_->setMinimumWidth(380);
    // textEdited fires only on user typing. After the logic takes the new URL, every widget is
    // refreshed, because UrlChanged can change other fields.
    connect(url_, &QLineEdit::textEdited, this, [this](const QString& text) {
        logic_->UrlChanged(StdStr(text));
        ShowFields();
    });

    class_ = new QComboBox(page);
    class_->setItemDelegate(new ClassIndentDelegate(class_));
    class_->setMaxVisibleItems(16);
    // activated fires only on a user choice. Its row index matches the logic's class list because
    // FillChoosers adds the classes in that order.
    connect(class_, &QComboBox::activated, this, [this](int index) {
        logic_->ClassChosen(index);
        ShowFields();
    });

    dir_ = new QComboBox(page);
    dir_->setEditable(true);
    dir_->setInsertPolicy(QComboBox::NoInsert);
    dir_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    dir_->setMinimumContentsLength(24);
    // Writes the field directly and calls no ShowFields, so typing in the box is never
    // overwritten.
    connect(dir_, &QComboBox::editTextChanged, this, [this](const QString& text) { logic_->SaveDir = StdStr(text); });
    browse_ = new QPushButton(QStringLiteral("..."), page);
    browse_->setAutoDefault(false);
    browse_->setFixedWidth(browse_->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    connect(browse_, &QPushButton::clicked, this, &TDLForm::BrowseClicked);
    auto* dirRow = new QHBoxLayout;
    dirRow->setSpacing(4);
    dirRow->addWidget(dir_, 1);
    dirRow->addWidget(browse_);

    fileName_ = new QLineEdit(page);
    connect(fileName_, &QLineEdit::textEdited, this,
            [this](const QString& text) { logic_->FileNameTyped(StdStr(text)); });

    connections_ = new QSpinBox(page);
    connections_->setRange(TDLFormLogic::kMinConnections, TDLFormLogic::kMaxConnections);
    connections_->setMinimumWidth(connections_->fontMetrics().horizontalAdvance(QStringLiteral("999")) + 40);
    // valueChanged also fires on setValue, but ShowFields blocks this box while it sets the value,
    // so only user changes reach the logic.
    connect(connections_, &QSpinBox::valueChanged, this, [this](int n) { logic_->Connections = n; });
    auto* connRow = new QHBoxLayout;
    connRow->setSpacing(6);
    connRow->addWidget(connections_);
    connRow->addWidget(new QLabel(QStringLiteral("段下载"), page));
    connRow->addStretch(1);

    comment_ = new QLineEdit(page);
    connect(comment_, &QLineEdit::textEdited, this, [this](const QString& text) { logic_->Comment = StdStr(text); });

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    form->addRow(QStringLiteral("网址"), url_);
    form->addRow(QStringLiteral("类别"), class_);
    form->addRow(QStringLiteral("下载到"), dirRow);
    form->addRow(QStringLiteral("命名为"), fileName_);
    form->addRow(QStringLiteral("分成"), connRow);
    form->addRow(QStringLiteral("注释"), comment_);

    auto* startGroup = new QGroupBox(QStringLiteral("开始方式"), page);
    startMode_ = new QButtonGroup(this);
    auto* startRow = new QHBoxLayout(startGroup);
    startRow->setSpacing(24);
    const char* modes[] = {"立即", "手动", "计划"};
    // Radio ids 0, 1, 2 follow the order of modes, and StartMode stores that id.
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(modes[i]), startGroup);
        startMode_->addButton(radio, i);
        startRow->addWidget(radio);
    }
    startRow->addStretch(1);
    // idToggled fires for the radio turned off as well, so only the one turned on is recorded.
    connect(startMode_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) logic_->StartMode = id;
    });

    saveDefault_ = new QPushButton(QStringLiteral("存为默认"), page);
    saveDefault_->setAutoDefault(false);
    saveDefault_->setToolTip(QStringLiteral("开始方式、下载目录、分段数和类别作为新任务的默认设置"));
    // Which values become defaults is up to the logic; the tooltip names them.
    connect(saveDefault_, &QPushButton::clicked, this, [this] { logic_->SaveAsDefault(); });

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    bottom->addWidget(startGroup, 1);
    bottom->addWidget(saveDefault_, 0, Qt::AlignBottom);

    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(12);
    v->addLayout(form);
    v->addLayout(bottom);
    v->addStretch(1);
    return page;
}

QWidget* TDLForm::BuildAdvancedPage() {
    auto* page = new QWidget(this);

    auto* loginGroup = new QGroupBox(QStringLiteral("站点登录设置(某些FTP服务器可能会要求登录)"), page);
    login_ = new QCheckBox(QStringLiteral("连接到服务器"), loginGroup);
    user_ = new QLineEdit(loginGroup);
    password_ = new QLineEdit(loginGroup);
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(TDLFormLogic::kPasswordMaxChars);
    connect(user_, &QLineEdit::textEdited, this, [this](const QString& text) { logic_->UserName = StdStr(text); });
    // The logic decides what is kept of the typed text. Writing its Password back makes the box
    // show exactly that, and SetTextQuietly leaves the box alone when nothing changed, so the
    // caret stays put.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) {
        logic_->PasswordTyped(StdStr(text));
        SetTextQuietly(password_, logic_->Password);
    });
    auto* loginForm = new QFormLayout;
    loginForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    loginForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    loginForm->setHorizontalSpacing(10);
    loginForm->addRow(QStringLiteral("用户名"), user_);
    loginForm->addRow(QStringLiteral("密码"), password_);
    auto* loginBox = new QVBoxLayout(loginGroup);
    loginBox->setSpacing(8);
    loginBox->addWidget(login_);
    loginBox->addLayout(loginForm);

    auto* proxyGroup = new QGroupBox(QStringLiteral("代理服务器设置"), page);
    useProxy_ = new QCheckBox(QStringLiteral("使用代理服务器"), proxyGroup);
    multiProxy_ = new QCheckBox(QStringLiteral("使用多重代理服务器"), proxyGroup);
    httpProxy_ = new QComboBox(proxyGroup);
    ftpProxy_ = new QComboBox(proxyGroup);
    for (QComboBox* box : {httpProxy_, ftpProxy_}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(16);
    }
    // currentIndexChanged also fires on programmatic changes; FillChoosers and ShowFields block
    // these boxes, so only the user's choice reaches the logic.
    connect(httpProxy_, &QComboBox::currentIndexChanged, this,
            [this] { logic_->HttpProxyID = ChosenId(httpProxy_); });
    connect(ftpProxy_, &QComboBox::currentIndexChanged, this,
            [this] { logic_->FtpProxyID = ChosenId(ftpProxy_); });
    auto* ticks = new QHBoxLayout;
    ticks->setSpacing(24);
    ticks->addWidget(useProxy_);
    ticks->addWidget(multiProxy_);
    ticks->addStretch(1);
    auto* proxyForm = new QFormLayout;
    proxyForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    proxyForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    proxyForm->setHorizontalSpacing(10);
    proxyForm->addRow(QStringLiteral("HTTP代理"), httpProxy_);
    proxyForm->addRow(QStringLiteral("FTP代理"), ftpProxy_);
    auto* proxyBox = new QVBoxLayout(proxyGroup);
    proxyBox->setSpacing(8);
    proxyBox->addLayout(ticks);
    proxyBox->addLayout(proxyForm);

    // The three ticks share one rule: the log-in boxes follow "连接到服务器".
    connect(login_, &QCheckBox::toggled, this, [this](bool on) {
        logic_->LoginToggled(on);
        ApplyEnabling();
    });
    connect(useProxy_, &QCheckBox::toggled, this, [this](bool on) {
        logic_->UseProxy = on;
        ApplyEnabling();
    });
    connect(multiProxy_, &QCheckBox::toggled, this, [this](bool on) {
        logic_->MultiProxy = on;
        ApplyEnabling();
    });

    referer_ = new QLineEdit(page);
    connect(referer_, &QLineEdit::textEdited, this, [this](const QString& text) { logic_->RefererTyped(StdStr(text)); });
    auto* refererForm = new QFormLayout;
    refererForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    refererForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    refererForm->setHorizontalSpacing(10);
    refererForm->addRow(QStringLiteral("引用"), referer_);

    // One label column width in every group, so the boxes line up across the page.
    const QFontMetrics fm(font());
    // Width of the widest label caption plus 8 px. It is applied to every QLabel in the label
    // column of the three forms; addRow with a string creates such a label.
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("HTTP代理")) + 8;
    for (QFormLayout* f : {loginForm, proxyForm, refererForm})
        for (int row = 0; row < f->rowCount(); ++row)
            if (QLayoutItem* item = f->itemAt(row, QFormLayout::LabelRole))
                if (auto* label = qobject_cast<QLabel*>(item->widget())) {
                    label->setMinimumWidth(labelWidth);
                    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                }
    // Both are kept for AlignRefererRow, which measures against the user row.
    refererForm_ = refererForm;
    userLabel_ = loginForm->labelForField(user_);

    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(12);
    v->addWidget(loginGroup);
    v->addWidget(proxyGroup);
    v->addLayout(refererForm);
    v->addStretch(1);
    v->addSpacing(4);
    return page;
}

QAbstractButton* TDLForm::GeneralPageButton() const {
    return pageButtons_->button(static_cast<int>(TDLFormPage::General));
}

QAbstractButton* TDLForm::AdvancedPageButton() const {
    return pageButtons_->button(static_cast<int>(TDLFormPage::Advanced));
}

QAbstractButton* TDLForm::StartModeButton(int mode) const { return startMode_->button(mode); }

// The first show loads the logic and fills the widgets before the base showEvent, so the dialog
// never paints empty. Alignment and focus come after it, because they need the laid-out geometry.
void TDLForm::showEvent(QShowEvent* event) {
    const bool first = !shown_;
    if (first) {
        shown_ = true;
        logic_->FirstShow();
        FillChoosers();
        ShowFields();
    }
    QDialog::showEvent(event);
    if (first) {
        AlignRefererRow();
        raise();
        activateWindow();
        url_->setFocus(Qt::OtherFocusReason);
    }
}

// Left margin is the user label's x inside its group box, and right margin is the gap from the
// user box's right edge to the group's right edge. For example, label at x 11 and box ending at
// 489 in a 500 px group gives margins 11 and 11. Both are clamped at 0.
void TDLForm::AlignRefererRow() {
    // The referer row sits outside the group boxes; indenting it by the groups' inner
    // margins puts its label and box in the same columns as theirs.
    QWidget* page = pages_->widget(static_cast<int>(TDLFormPage::Advanced));
    // A page not shown yet has no geometry of its own: lay it out at the shown size.
    page->resize(pages_->size());
    page->layout()->activate();
    // The group box is the user box's parent, so its layout must be settled too before measuring.
    QWidget* group = user_->parentWidget();
    group->layout()->activate();
    const int left = userLabel_->mapTo(group, QPoint(0, 0)).x();
    const int right = group->width() - user_->mapTo(group, QPoint(user_->width(), 0)).x();
    refererForm_->setContentsMargins(std::max(0, left), 0, std::max(0, right), 0);
}

// Signals are blocked while the boxes are cleared and refilled. Otherwise each change of current
// index would write the first proxy's id into HttpProxyID or FtpProxyID, and the directory text
// into SaveDir.
void TDLForm::FillChoosers() {
    const QSignalBlocker b1(class_), b2(dir_), b3(httpProxy_), b4(ftpProxy_);
    class_->clear();
    for (const TClassItem& c : logic_->Classes()) {
        // The third argument stores the class id under kIdRole, and the depth goes in beside it
        // for the indenting delegate.
        class_->addItem(ClassIcon(c.ID), QStr(c.Caption), c.ID);
        class_->setItemData(class_->count() - 1, c.Depth, kDepthRole);
    }
    dir_->clear();
    for (const std::string& d : logic_->DirHistory) dir_->addItem(QStr(d));
    httpProxy_->clear();
    ftpProxy_->clear();
    for (const TProxyChoice& p : logic_->Proxies) {
        httpProxy_->addItem(QStr(p.ProxyName), p.ID);
        ftpProxy_->addItem(QStr(p.ProxyName), p.ID);
    }
}

// Every input's signals are blocked, the login and proxy ticks among them, so none of their
// handlers run. That is why ApplyEnabling is called explicitly at the end.
void TDLForm::ShowFields() {
    const TDLFormLogic& l = *logic_;
    const QSignalBlocker b1(url_), b2(class_), b3(dir_), b4(fileName_), b5(connections_), b6(comment_),
        b7(startMode_), b8(login_), b9(user_), b10(password_), b11(useProxy_), b12(multiProxy_),
        b13(httpProxy_), b14(ftpProxy_), b15(referer_);
    SetTextQuietly(url_, l.UrlText);
    // ClassIndex is used as a row number in the list that FillChoosers built.
    class_->setCurrentIndex(l.ClassIndex);
    // Only set when it differs, so an edit in progress in the directory box keeps its caret.
    if (dir_->currentText() != QStr(l.SaveDir)) dir_->setEditText(QStr(l.SaveDir));
    SetTextQuietly(fileName_, l.FileNameText);
    connections_->setValue(l.Connections);
    SetTextQuietly(comment_, l.Comment);
    // A StartMode outside 0..2 has no button, and the previous check stays.
    if (QAbstractButton* b = startMode_->button(l.StartMode)) b->setChecked(true);
    login_->setChecked(l.UseLogin);
    SetTextQuietly(user_, l.UserName);
    // The limit comes from the logic and is set before the text, so the box is cut to the logic's
    // current limit.
    password_->setMaxLength(l.PasswordLimit());
    SetTextQuietly(password_, l.Password);
    useProxy_->setChecked(l.UseProxy);
    multiProxy_->setChecked(l.MultiProxy);
    SelectById(httpProxy_, l.HttpProxyID);
    SelectById(ftpProxy_, l.FtpProxyID);
    SetTextQuietly(referer_, l.RefererText);
    ApplyEnabling();
    ShowPage(l.Page);
}

// The logic alone decides whether the user and password boxes are usable; the three ticks only
// feed it.
void TDLForm::ApplyEnabling() {
    const bool on = logic_->LoginBoxesEnabled();
    user_->setEnabled(on);
    password_->setEnabled(on);
}

// Keeps the logic's Page, the stack's index and the checked page button in step; the same id
// indexes all three.
void TDLForm::ShowPage(TDLFormPage page) {
    logic_->Page = page;
    pages_->setCurrentIndex(static_cast<int>(page));
    if (QAbstractButton* b = pageButtons_->button(static_cast<int>(page))) b->setChecked(true);
}

void TDLForm::BrowseClicked() {
    // The picker starts at whatever the directory box holds, typed or chosen.
    const QString chosen = ChooseFolder(this, dir_->currentText());
    if (chosen.isEmpty()) return;
    logic_->SaveDir = StdStr(chosen);
    ShowFields();
}

void TDLForm::OkClicked() {
    // An empty message means the logic accepted the values; any other text is shown and the dialog
    // stays open for correction.
    const std::string message = logic_->Ok();
    if (!message.empty()) {
        ShowMessage(this, QStr(message));
        return;
    }
    confirmed_ = true;
    // Re-syncs the shown page with the logic's Page after Ok ran.
    ShowPage(logic_->Page);
    accept();
}

// The dialog lives on the stack for the modal run. The result is Confirmed(), set only by a
// successful OK, not the value exec returns.
bool RunJobDialog(QWidget* parent, TQNoption& options, TDLMangeData& record, const TJobDialogArgs& args) {
    TDLForm dlg(parent, options, record, args);
    dlg.exec();
    return dlg.Confirmed();
}

} // namespace tq
