// The rendering of conversation lines: templates from the data folder or the
// bundle, the style sheet, and queueing to the tab's text view.
#pragma once

#include "linestyle.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>

class ChatView;
class Clock;
class QFileInfo;

/// The largest data-folder file used in place of a built-in one (16 KiB).
constexpr qint64 maxDataFileSize = 16 * 1024;

/// Why a data-folder file cannot replace a built-in one, empty when it can:
/// only a regular, readable file of at most maxDataFileSize bytes is used.
QString dataFileProblem(const QFileInfo& file);

/// The text of a template or style sheet: the file in folder when it exists
/// there and is usable, else the bundle's copy under ":/base/"; empty when
/// neither opens. For a file that exists but is not usable, problem gets
/// the line that says so.
QString loadTextResource(const QString& name, const QString& folder, QString* problem = nullptr);

/// One rendered line: the template with its four markers filled in.
/// The origin is escaped here; html is the message already turned into HTML.
/// originColor ("#rrggbb"; empty: none) colours the origin where it is shown.
QString renderLine(QString line, const QString& origin, const QString& html, LineColor color, const QString& time,
                   const QString& originColor = QString());

/**
 * Renders lines and hands them to a text view, which shows them in the next
 * pass of the event loop (see ChatView). The view belongs to the tab; the
 * data folder is asked for only when the first line is rendered. The
 * templates are looked up again at most once every templateRecheckMs
 * milliseconds of its clock, so a changed file applies within that time. A data-folder
 * file that cannot be used is told to the problem sink (at every use; the
 * sink decides how often to show it).
 */
class LineRenderer
{
public:
    using FolderSource = std::function<QString()>;
    using ProblemSink = std::function<void(const QString&)>;
    /// The colour ("#rrggbb") a line's origin is shown in; null: none.
    using OriginTint = std::function<const QString*(const QString& origin)>;

    /// How long a template read from its file is used without looking again.
    static constexpr int templateRecheckMs = 1000;

    /// The clock times the template re-check; null means the system's.
    LineRenderer(ChatView* view, FolderSource dataFolder, ProblemSink problemSink = nullptr, Clock* clock = nullptr);

    /// Times the template re-check by this clock from now on (tests pass a
    /// manual one); null means the system's. The clock must outlive this.
    void setClock(Clock* clock);
    /// Asked for each line with a speaker; unset: no colour.
    void setOriginTint(OriginTint tint) { originTint = std::move(tint); }

    /// A line with a speaker uses chat.tpl, one without (origin empty) notice.tpl.
    /// Stamped with time (local "hh:mm", with the date when not today, see
    /// timeText()); an invalid time means now. The view keeps the time in its
    /// time index.
    void append(const QString& origin, const QString& message, LineColor color, const QDateTime& time = QDateTime());
    /// A message of several lines (separated by '\n'): one line of the view
    /// whose message breaks where the lines do.
    void appendLines(const QString& origin, const QString& message, LineColor color, const QDateTime& time);

private:
    struct Template
    {
        QString text;
        QString problem;
        qint64 checkedAt = -1;  // the clock's elapsed() when last looked for; -1: never
        bool holdsMark = false; // the text holds a field's mark: its lines go as HTML
        /// The line shapes made of this text: the shape of a message and
        /// the line's colour (as one character after it) -> the line's shape.
        QHash<QString, QString> shapes;
    };
    /// At most this many line shapes are kept per template (a message's
    /// shapes times the nick colours of their speakers).
    static constexpr int maxShapes = 4096;

    /// Queues the line as its template's shape and fields when the view
    /// can take it so; false when it must go as HTML. messageHtml is the
    /// message's HTML (for a mention, before it is made bold); shownTime is
    /// time as the line shows it.
    bool appendFilled(Template& line, const QString& origin, const QString& messageHtml, LineColor color,
                      const QString& shownTime, const QDateTime& time, const QString* tint);

    /// The line of a message already in HTML; fillable: it may go as a shape.
    void appendHtml(const QString& origin, const QString& messageHtml, LineColor color, const QDateTime& time,
                    bool fillable);
    QString folder() const;
    QString load(const QString& name) const;
    Template& lineTemplate(Template& cached, const QString& name);

    ChatView* view;
    FolderSource dataFolder;
    ProblemSink problemSink;
    Clock* clock;
    OriginTint originTint;
    Template chatTemplate;
    Template noticeTemplate;
};

/// "hh:mm" of the local time now; formatted at most once a second.
QString currentTimeText();
/// "hh:mm" of time in local time, "MMM d hh:mm" ("Dec 12 23:59") when that
/// is not today; currentTimeText() for an invalid time.
QString timeText(const QDateTime& time);
