/*
 * The class dialog is a view over TClassDialogArgs. The constructor presets the args, asks
 * ClassDialogLayout which fields are enabled and which parts are shown, and adds only the shown
 * parts to the layout. Choosing a node in the parent tree lets ClassNodeClicked rewrite the name
 * and directory fields. "确定" copies the fields into a copy of the args and lets CheckClassDialogOk
 * judge it; any message is shown, and only an accepted copy is kept before confirming. Store later
 * hands four of its values to the caller, and ShowMessage and ChooseFolder are replaceable hooks.
 */
#include "ui/qt/ClassDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ui/NewDLClass.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QtText.h"

namespace tq {

namespace {

// Each tree item keeps its class ID under this role; NodeOf, NodeClicked and OkClicked read it
// back.
constexpr int kIdRole = Qt::UserRole;

void DefaultShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("云棹"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // captions are the user's text
    box.exec();
}

QString DefaultChooseFolder(QWidget* parent, const QString& start) {
    // The folder picker returns an empty string on cancel, and BrowseClicked then keeps the old
    // directory.
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("存储目录"), start);
}

} // namespace

TFormNewDLClass::TFormNewDLClass(QWidget* parent, const TClassDialogArgs& args)
    : TConfirmDialog(parent), ShowMessage(DefaultShowMessage), ChooseFolder(DefaultChooseFolder), args_(args) {
    // The presets come first, so the layout and the fields below see the preset values.
    PresetClassDialog(args_);
    const TClassDialogLayout layout = ClassDialogLayout(args_);
    setWindowTitle(QStr(layout.Caption));

    name_ = new QLineEdit(QStr(args_.Name), this);
    name_->setEnabled(layout.NameEnabled);
    dir_ = new QLineEdit(QStr(args_.Dir), this);
    dir_->setEnabled(layout.DirEnabled);
    browse_ = new QPushButton(QStringLiteral("..."), this);
    browse_->setEnabled(layout.DirEnabled);
    browse_->setAutoDefault(false);
    browse_->setFixedWidth(browse_->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    connect(browse_, &QPushButton::clicked, this, &TFormNewDLClass::BrowseClicked);

    auto* dirRow = new QHBoxLayout;
    dirRow->setSpacing(4);
    dirRow->addWidget(dir_, 1);
    dirRow->addWidget(browse_);

    auto* fields = new QFormLayout;
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    fields->addRow(QStringLiteral("类别名称"), name_);
    fields->addRow(QStringLiteral("存储目录"), dirRow);

    treeLabel_ = new QLabel(QStringLiteral("选择新建类别的父类"), this);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setMinimumHeight(180);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    noParent_ = NewTick(QStringLiteral("没有父类"), args_.NoParent, this);
    tree_->setEnabled(!args_.NoParent);
    // The tick only disables the tree; OkClicked still reads the tree's current item while it is
    // shown.
    connect(noParent_, &QCheckBox::toggled, tree_, [this](bool on) { tree_->setEnabled(!on); });
    treeLabel_->setVisible(layout.TreeVisible);
    tree_->setVisible(layout.TreeVisible);
    noParent_->setVisible(layout.NoParentVisible);
    // treeShown_ records whether the tree was filled, so OkClicked reads a selection only then;
    // otherwise the preset SelectedID stays.
    treeShown_ = layout.TreeVisible;
    if (treeShown_) FillTree();

    auto* statsFrame = new QFrame(this);
    statsFrame->setFrameShape(QFrame::StyledPanel);
    auto* statsForm = new QFormLayout(statsFrame);
    statsForm->setLabelAlignment(Qt::AlignLeft);
    statsForm->setHorizontalSpacing(24);
    // Each statistic is a label the user can select and copy.
    auto addStat = [&](const char* caption, const QString& value) {
        auto* v = new QLabel(value, statsFrame);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        statsForm->addRow(QString::fromUtf8(caption), v);
    };
    addStat("子类别个数", QString::number(args_.Stats.SubCount));
    addStat("总文件数", QString::number(args_.Stats.Total));
    addStat("下载完成文件数", QString::number(args_.Stats.Done));
    addStat("下载完成文件长度", QStr(FormatClassBytes(args_.Stats.DoneBytes)));
    stats_ = statsFrame;
    stats_->setVisible(layout.StatsVisible);

    auto* main = new QVBoxLayout(this);
    main->addLayout(fields);
    // Hidden parts are not added to the layout at all, so they take no space.
    if (layout.TreeVisible) {
        main->addSpacing(4);
        main->addWidget(treeLabel_);
        main->addWidget(tree_, 1);
    }
    if (layout.NoParentVisible) main->addWidget(noParent_);
    if (layout.StatsVisible) main->addWidget(stats_);
    main->addWidget(NewButtonRow());

    setMinimumWidth(440);
    // Focus goes to the name when it is editable, else to the tree.
    if (layout.NameEnabled)
        name_->setFocus();
    else if (layout.TreeVisible)
        tree_->setFocus();
}

void TFormNewDLClass::FillTree() {
    // Depth-first list: the last node seen at each depth is the parent of the next deeper.
    std::vector<QTreeWidgetItem*> chain;
    QTreeWidgetItem* selected = nullptr;
    for (const TClassItem& c : args_.Classes) {
        // Negative depths count as 0. Worked: depths 0, 1, 1, 0 give A at the top, B under A, then
        // the chain is cut back to A so C also goes under A, and finally the chain is cleared so D
        // is top-level. A jump deeper than the chain attaches to its last node.
        const size_t depth = static_cast<size_t>(std::max(0, c.Depth));
        if (chain.size() > depth) chain.resize(depth);
        QTreeWidgetItem* item = chain.empty() ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(chain.back());
        item->setText(0, QStr(c.Caption));
        item->setIcon(0, ClassIcon(c.ID));
        item->setData(0, kIdRole, c.ID);
        chain.push_back(item);
        // An ID of 0 never preselects; with duplicate IDs the last match wins.
        if (c.ID == args_.SelectedID && args_.SelectedID != 0) selected = item;
    }
    tree_->expandAll();
    if (selected) {
        tree_->setCurrentItem(selected);
        tree_->scrollToItem(selected);
    }
    // Connected after the preselection, so the caller's presets stay until the user acts;
    // both signals so keys and a click on the current node work alike.
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { NodeClicked(item); });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { NodeClicked(item); });
}

// Walks every node in tree order and returns the first with that ID, or null when none has it.
QTreeWidgetItem* TFormNewDLClass::NodeOf(int32_t id) const {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, kIdRole).toInt() == id) return *it;
    return nullptr;
}

void TFormNewDLClass::NodeClicked(QTreeWidgetItem* item) {
    if (!item) return;
    // An ID that is not in args_.Classes leaves the fields unchanged.
    const TClassItem* c = FindClassItem(args_.Classes, item->data(0, kIdRole).toInt());
    if (!c) return;
    std::string name = StdStr(name_->text());
    std::string dir = StdStr(dir_->text());
    // ClassNodeClicked may rewrite name and dir, and both are written back even when they are
    // unchanged.
    ClassNodeClicked(args_.Mode, *c, name, dir);
    name_->setText(QStr(name));
    dir_->setText(QStr(dir));
}

void TFormNewDLClass::BrowseClicked() {
    const QString chosen = ChooseFolder(this, dir_->text());
    if (!chosen.isEmpty()) dir_->setText(chosen);
}

void TFormNewDLClass::OkClicked() {
    // Working on a copy means a rejected "确定" leaves args_ as preset.
    TClassDialogArgs values = args_;
    values.Name = StdStr(name_->text());
    values.Dir = StdStr(dir_->text());
    if (treeShown_) {
        const QTreeWidgetItem* cur = tree_->currentItem();
        // With no current item the selection becomes 0.
        values.SelectedID = cur ? cur->data(0, kIdRole).toInt() : 0;
    }
    values.NoParent = noParent_->isChecked();
    const TClassOkCheck check = CheckClassDialogOk(values);
    // The message and the acceptance are independent, so a message can come with either outcome.
    if (!check.Message.empty()) ShowMessage(this, QStr(check.Message));
    if (!check.Accept) return;
    args_ = values;
    Confirm();
}

// Only these four values are copied back; every other field of the caller's args is left as it
// was.
void TFormNewDLClass::Store(TClassDialogArgs& args) const {
    args.Name = args_.Name;
    args.Dir = args_.Dir;
    args.SelectedID = args_.SelectedID;
    args.NoParent = args_.NoParent;
}

bool RunClassDialog(QWidget* parent, TClassDialogArgs& args) {
    return RunAndStore<TFormNewDLClass>(parent, args);
}

} // namespace tq
