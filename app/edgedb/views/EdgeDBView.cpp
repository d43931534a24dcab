#include "edgedb/views/EdgeDBView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "edgedb/EdgeDB.h"
#include "platform/UserDefaults.h"
#include "ui/Theme.h"

namespace tavrinox::edgedb {

namespace fs = std::filesystem;

namespace {

QString pathLine(const QString& title, const std::filesystem::path& path) {
    return QStringLiteral(
               "<span style='font-weight:600'>%1</span><span style='font-family:monospace'>%2</span>")
        .arg(title, QString::fromStdString(path.string()).toHtmlEscaped());
}

}  // namespace

EdgeDBView::EdgeDBView(EdgeDB& db, QWidget* parent) : QWidget(parent), db_(db) {
    setObjectName(QStringLiteral("edgedb"));
    setWindowTitle(QStringLiteral("EdgeDB Manager"));
    setMinimumSize(600, 400);
    applyAppearance(this, Appearance::dark);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("EdgeDB"), this);
    QFont title = heading->font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    heading->setFont(title);
    layout->addWidget(heading);
    status_ = new QLabel(this);
    layout->addWidget(status_);
    action_ = new QPushButton(this);
    action_->setStyleSheet(QStringLiteral("padding: 6px 3px;"));
    layout->addWidget(action_, 0, Qt::AlignLeft);

    noticeRow_ = new QWidget(this);
    auto* noticeLayout = new QVBoxLayout(noticeRow_);
    noticeLayout->setContentsMargins(0, 0, 0, 8);
    notice_ = new QLabel(noticeRow_);
    QFont bold = notice_->font();
    bold.setBold(true);
    notice_->setFont(bold);
    noticeButton_ = new QPushButton(noticeRow_);
    noticeButton_->setFlat(true);
    QFont underlined = noticeButton_->font();
    underlined.setUnderline(true);
    noticeButton_->setFont(underlined);
    noticeLayout->addWidget(notice_);
    noticeLayout->addWidget(noticeButton_, 0, Qt::AlignLeft);
    layout->addWidget(noticeRow_);

    // Where the tool comes from, while there is none at its path.
    source_ = new QLabel(
        QStringLiteral(
            "EdgeDB's server and command-line tool come from edgedb.com (Debian has no package, and "
            "Pilvar installs neither). After EdgeDB's installer ran, set \"edgedbCLIPath\" in %1 "
            "to its edgedb tool, or place the tool at the CLI Path below.")
            .arg(QString::fromStdString(platform::UserDefaults::standard().filePath().string())),
        this);
    source_->setObjectName(QStringLiteral("source"));
    source_->setWordWrap(true);
    source_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(source_);

    cliPath_ = new QLabel(this);
    serverPath_ = new QLabel(this);
    for (QLabel* label : {cliPath_, serverPath_}) {
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }

    layout->addSpacing(8);
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(new QLabel(QStringLiteral("CLI Output:"), this));
    outputRow->addStretch();
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setFlat(true);
    outputRow->addWidget(clear_);
    layout->addLayout(outputRow);
    // A splitter's handle lets the output grow from its 225 points.
    auto* splitter = new QSplitter(Qt::Vertical, this);
    output_ = new QPlainTextEdit(splitter);
    output_->setReadOnly(true);
    output_->setMinimumHeight(225);
    splitter->addWidget(output_);
    splitter->addWidget(new QWidget(splitter));
    layout->addWidget(splitter, 1);

    status_->setObjectName(QStringLiteral("status"));
    action_->setObjectName(QStringLiteral("action"));
    notice_->setObjectName(QStringLiteral("notice"));
    noticeButton_->setObjectName(QStringLiteral("noticeButton"));
    serverPath_->setObjectName(QStringLiteral("serverPath"));
    clear_->setObjectName(QStringLiteral("clear"));
    output_->setObjectName(QStringLiteral("output"));
    connect(action_, &QPushButton::clicked, this, [this] { act(); });
    connect(noticeButton_, &QPushButton::clicked, this, [this] { fixNotice(); });
    connect(clear_, &QPushButton::clicked, this, [this] { db_.setCLIOutput(QString()); });
    connect(&db_, &EdgeDB::changed, this, [this] { refresh(); });
    refresh();
}

void EdgeDBView::refresh() {
    const bool installed = db_.dbInstalled();
    const bool running = db_.serverRunning();
    const char* colour = !installed ? "red" : running ? "green" : "orange";
    status_->setText(!installed ? QStringLiteral("Not installed")
                     : running  ? QStringLiteral("Server running")
                                : QStringLiteral("Server not running"));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    action_->setText(!installed ? QStringLiteral("Install EdgeDB")
                     : running  ? QStringLiteral("Launch EdgeDB UI")
                                : QStringLiteral("Start EdgeDB Server"));
    if (db_.needsMigration()) {
        notice_->setText(QStringLiteral("Database migration needed"));
        noticeButton_->setText(QStringLiteral("Migrate Now"));
    } else if (db_.callsNotSynced()) {
        notice_->setText(QStringLiteral("Calls synchronization needed"));
        noticeButton_->setText(QStringLiteral("Sync Now"));
    }
    noticeRow_->setVisible(db_.needsMigration() || db_.callsNotSynced());
    cliPath_->setText(pathLine(QStringLiteral("CLI Path: "), db_.cliURL()));
    serverPath_->setText(pathLine(QStringLiteral("Server Path: "), db_.dataDirectory()));
    serverPath_->setVisible(installed);
    std::error_code error;
    source_->setVisible(!fs::exists(db_.cliURL(), error));
    if (output_->toPlainText() != db_.cliOutput()) {
        output_->setPlainText(db_.cliOutput());
        output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
    }
}

void EdgeDBView::act() {
    // Chosen from the state at the press.
    if (!db_.dbInstalled()) {
        db_.install();
    } else if (!db_.serverRunning()) {
        db_.startServer();
    } else {
        db_.runCLI({"ui", "-I", EdgeDB::instanceName});
    }
}

void EdgeDBView::fixNotice() {
    if (db_.needsMigration()) {
        db_.migrate();
        return;
    }
    if (!db_.callsNotSynced()) return;
    db_.setCallsNotSynced(false);
    // A sync that fails at its first query leaves the calls unsynced: say so
    // again rather than show success.
    auto synced = db_.syncCalls();
    QPointer<EdgeDBView> self(this);
    synced.then(mnemix::executors::immediate, {}, [self](std::exception_ptr) {
        if (self) self->db_.setCallsNotSynced(true);
    });
}

}  // namespace tavrinox::edgedb
