// The rich edit control ("RICHEDIT") on a QTextEdit: character formats
// (protection as a property of the characters), selection notices, a
// person's edits of protected text asked of the parent, streams of plain
// text and of rich text.
#include "cmn_internal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <cctype>
#include <cstring>
#include <string>

namespace afxui {
namespace {

// Character properties of the control's own, kept in the QTextCharFormat of each run. Protection
// thus travels with the characters when text before them grows or shrinks, and no separate list of
// ranges has to be kept in step.
constexpr int kProtected = QTextFormat::UserProperty + 1;
constexpr int kCharSet = QTextFormat::UserProperty + 2;
constexpr int kPitch = QTextFormat::UserProperty + 3;
constexpr int kOffset = QTextFormat::UserProperty + 4;

// A null pointer from the program gives an empty string, so a null window name or WM_SETTEXT with
// no text simply empties the control.
QString Q(LPCSTR s) { return QString::fromUtf8(s ? s : ""); }

// Paragraph breaks the program hands in ("\r\n", "\r" or "\n") as the
// document's own.
QString FromProgram(QString t) {
    // The pair has to go first: if single '\r' were replaced before it, "a\r\nb" would become
    // "a\n\nb" and gain an empty paragraph.
    t.replace("\r\n", "\n").replace('\r', '\n');
    return t;
}

// The room is counted in bytes of UTF-8, not in characters. With no buffer or no room nothing is
// written and the result is 0.
LRESULT CopyOut(const QString& s, size_t room, LPSTR buf) {
    if (!buf || room == 0) return 0;
    return static_cast<LRESULT>(AfxCopyBounded(buf, room, s.toUtf8().constData()));
}

// The masked attributes of cf onto f.
void Apply(const CHARFORMAT& cf, QTextCharFormat& f) {
    // An attribute whose mask bit is clear keeps the value it has in f. Callers rely on this to
    // change one attribute of a run and leave the others alone.
    DWORD m = cf.dwMask, e = cf.dwEffects;
    if (m & CFM_BOLD) f.setFontWeight((e & CFE_BOLD) ? QFont::Bold : QFont::Normal);
    if (m & CFM_ITALIC) f.setFontItalic(e & CFE_ITALIC);
    if (m & CFM_UNDERLINE) f.setFontUnderline(e & CFE_UNDERLINE);
    if (m & CFM_STRIKEOUT) f.setFontStrikeOut(e & CFE_STRIKEOUT);
    if (m & CFM_PROTECTED) f.setProperty(kProtected, bool(e & CFE_PROTECTED));
    if (m & CFM_COLOR) {
        // Automatic colour means no foreground brush at all, so the text follows the widget's
        // palette. Read recognises automatic colour by that same absence.
        if (e & CFE_AUTOCOLOR) f.clearForeground();
        else f.setForeground(QtColor(cf.crTextColor));
    }
    // Heights are in twentieths of a point: a yHeight of 240 gives 12 points. Zero or a negative
    // height is ignored even with its mask bit set.
    if ((m & CFM_SIZE) && cf.yHeight > 0) f.setFontPointSize(cf.yHeight / 20.0);
    if (m & CFM_FACE) {
        // One byte more than the field, zeroed: a face name that fills szFaceName to the last byte
        // without a NUL still ends properly here. An empty name leaves the face as it was.
        char face[sizeof(cf.szFaceName) + 1] = {};
        std::memcpy(face, cf.szFaceName, sizeof(cf.szFaceName));
        if (face[0]) f.setFontFamilies(QStringList{QString::fromUtf8(face)});
    }
    if (m & CFM_CHARSET) {
        // Character set, pitch and offset are stored as plain properties so that Read can hand
        // them back; setting them here does not alter the font or the position of the text.
        f.setProperty(kCharSet, int(cf.bCharSet));
        f.setProperty(kPitch, int(cf.bPitchAndFamily));
    }
    if (m & CFM_OFFSET) f.setProperty(kOffset, int(cf.yOffset));
}

// Every attribute of f, all mask bits set.
CHARFORMAT Read(const QTextCharFormat& f, const QFont& base) {
    // What the run sets itself comes from the run; weight, slant, size and face that it leaves
    // open come from the resolved font. The hasProperty tests are needed because an unset property
    // reads as a zero or false that would look like a real choice.
    CHARFORMAT cf{};
    cf.cbSize = sizeof(cf);
    cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_COLOR | CFM_SIZE | CFM_FACE |
                CFM_CHARSET | CFM_OFFSET;
    QFont font = base.resolve(f.font());
    if (f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() >= QFont::DemiBold : font.bold()) cf.dwEffects |= CFE_BOLD;
    if (f.hasProperty(QTextFormat::FontItalic) ? f.fontItalic() : font.italic()) cf.dwEffects |= CFE_ITALIC;
    if (f.fontUnderline()) cf.dwEffects |= CFE_UNDERLINE;
    if (f.fontStrikeOut()) cf.dwEffects |= CFE_STRIKEOUT;
    if (f.property(kProtected).toBool()) cf.dwEffects |= CFE_PROTECTED;
    if (f.hasProperty(QTextFormat::ForegroundBrush)) {
        QColor c = f.foreground().color();
        cf.crTextColor = RGB(c.red(), c.green(), c.blue());
    } else {
        cf.dwEffects |= CFE_AUTOCOLOR;
        // A colour is filled in even for automatic text, so that two automatic runs also compare
        // equal in crTextColor when Agree looks at both.
        cf.crTextColor = GetSysColor(COLOR_WINDOWTEXT);
    }
    double pt = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : font.pointSizeF();
    // Points back to twentieths, rounded: 12 points give 240. A font sized in pixels reports no
    // positive point size, and then 200 (10 points) stands in.
    cf.yHeight = pt > 0 ? static_cast<LONG>(pt * 20 + 0.5) : 200;
    QStringList fam = f.fontFamilies().toStringList();
    AfxCopyBounded(cf.szFaceName, sizeof(cf.szFaceName), (fam.isEmpty() ? font.family() : fam.first()).toUtf8().constData());
    cf.bCharSet = static_cast<BYTE>(f.intProperty(kCharSet));
    cf.bPitchAndFamily = static_cast<BYTE>(f.intProperty(kPitch));
    cf.yOffset = f.intProperty(kOffset);
    return cf;
}

// Mask bits of the attributes on which a and b agree.
DWORD Agree(const CHARFORMAT& a, const CHARFORMAT& b) {
    DWORD m = 0;
    const DWORD effects[] = {CFM_BOLD, CFM_ITALIC, CFM_UNDERLINE, CFM_STRIKEOUT, CFM_PROTECTED};
    for (DWORD e : effects)
        if ((a.dwEffects & e) == (b.dwEffects & e)) m |= e;
    if ((a.dwEffects & CFE_AUTOCOLOR) == (b.dwEffects & CFE_AUTOCOLOR) && a.crTextColor == b.crTextColor) m |= CFM_COLOR;
    if (a.yHeight == b.yHeight) m |= CFM_SIZE;
    if (std::strncmp(a.szFaceName, b.szFaceName, sizeof(a.szFaceName)) == 0) m |= CFM_FACE;
    if (a.bCharSet == b.bCharSet && a.bPitchAndFamily == b.bPitchAndFamily) m |= CFM_CHARSET;
    if (a.yOffset == b.yOffset) m |= CFM_OFFSET;
    return m;
}

// ---------------------------------------------------------------------------
// Rich text: the writer puts out each run of one format as a group of its
// own (font, size, effects, colour); the reader takes that form and the
// common core of other writers (groups, \plain, \par, \line, \tab, \'hh,
// \uN, font and colour tables) and skips the destinations it does not know.

QByteArray RtfEscape(const QString& t) {
    QByteArray out;
    for (QChar ch : t) {
        ushort u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') out += '\\', out += char(u);
        else if (u == '\t') out += "\\tab ";
        else if (u >= 0x20 && u < 0x80) out += char(u);
        else if (u >= 0x20) out += "\\u" + QByteArray::number(short(u)) + '?';
    }
    return out;
}

// Makes two passes: first the range [a, b] is cut into runs and paragraph breaks, then each run is
// written while the faces and colours it uses are gathered. The tables must stand before the text
// but are known only afterwards, so the body is built apart and joined on at the end.
QByteArray WriteRtf(QTextDocument* d, int a, int b, const QFont& base) {
    QStringList faces;
    QList<QColor> colours;
    struct Run {
        QString text;
        QTextCharFormat f;
        bool par = false;
    };
    std::vector<Run> runs;
    // The test is <= b, not < b, so that a range ending just behind a paragraph break still writes
    // that break. For paragraphs at 0 and 3, the range 0 to 3 gives the first paragraph and one
    // \par.
    for (QTextBlock blk = d->findBlock(a); blk.isValid() && blk.position() <= b; blk = blk.next()) {
        if (blk.position() > a) runs.push_back({QString(), QTextCharFormat(), true});
        for (auto it = blk.begin(); !it.atEnd(); ++it) {
            QTextFragment fr = it.fragment();
            // Clips the fragment to the range: a fragment at 4 to 10 with the range 6 to 8 gives s
            // = 6 and e = 8, and mid(2, 2) takes the two characters.
            int s = std::max(a, fr.position()), e = std::min(b, fr.position() + fr.length());
            if (s >= e) continue;
            runs.push_back({fr.text().mid(s - fr.position(), e - s), fr.charFormat(), false});
        }
    }
    QByteArray body;
    for (const Run& r : runs) {
        if (r.par) {
            body += "\\par\n";
            continue;
        }
        CHARFORMAT cf = Read(r.f, base);
        QString face = QString::fromUtf8(cf.szFaceName);
        if (!faces.contains(face)) faces << face;
        // \fs counts half points, so twentieths are divided by 10: 240 becomes \fs24. The reader
        // multiplies by 10 again.
        body += "{\\f" + QByteArray::number(faces.indexOf(face)) + "\\fs" + QByteArray::number(cf.yHeight / 10);
        if (cf.dwEffects & CFE_BOLD) body += "\\b";
        if (cf.dwEffects & CFE_ITALIC) body += "\\i";
        if (cf.dwEffects & CFE_UNDERLINE) body += "\\ul";
        if (cf.dwEffects & CFE_STRIKEOUT) body += "\\strike";
        if (cf.dwEffects & CFE_PROTECTED) body += "\\protect";
        if (!(cf.dwEffects & CFE_AUTOCOLOR)) {
            QColor c = QtColor(cf.crTextColor);
            if (!colours.contains(c)) colours << c;
            // Numbers start at 1 because entry 0 is the automatic colour. The table begins with an
            // empty entry (the lone ';'), which makes the first gathered colour entry 1 for the
            // reader as well.
            body += "\\cf" + QByteArray::number(colours.indexOf(c) + 1);
        }
        // The space ends the last control word. The reader swallows just one, so a run that begins
        // with a space of its own keeps it.
        body += ' ' + RtfEscape(r.text) + '}';
    }
    QByteArray out = "{\\rtf1\\ansi\\deff0{\\fonttbl";
    for (int i = 0; i < faces.size(); ++i) out += "{\\f" + QByteArray::number(i) + ' ' + RtfEscape(faces[i]) + ";}";
    out += "}{\\colortbl ;";
    for (const QColor& c : colours)
        out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
               QByteArray::number(c.blue()) + ';';
    out += "}\n" + body + "}";
    return out;
}

// Inserts the rich text at the cursor; the number of characters inserted.
int ReadRtf(const QByteArray& in, QTextCursor& cur, const QTextCharFormat& base) {
    // A group starts as a copy of the one around it and is thrown away at its '}', which is how
    // formats, skipping and the table being read all end with their group.
    struct State {
        QTextCharFormat f;
        int skip = 0;  // 1: a destination whose text is not the document's
        int dest = 0;  // 1: font table, 2: colour table
        int uc = 1;
    };
    // This bottom state is never popped, so stack.back() stays valid even when the input has more
    // '}' than '{'.
    std::vector<State> stack{State{base, 0, 0, 1}};
    QStringList fonts;
    QList<QColor> colours;
    int red = 0, green = 0, blue = 0;
    bool starred = false;
    QString fontName;
    int fontNo = 0;
    int inserted = 0;
    int pendingSkip = 0;
    int tooDeep = 0;
    QString text;
    auto flush = [&] {
        if (text.isEmpty()) return;
        cur.insertText(text, stack.back().f);
        inserted += static_cast<int>(text.size());
        text.clear();
    };
    auto put = [&](QChar ch) {
        State& st = stack.back();
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (st.skip) return;
        if (st.dest == 1) {
            // A ';' ends a font's name. The list grows with empty names up to the number, since
            // fonts may be numbered with gaps; an empty name is later ignored by \f.
            if (ch == ';') {
                while (fonts.size() <= fontNo) fonts << QString();
                fonts[fontNo] = fontName.trimmed();
                fontName.clear();
            } else {
                fontName += ch;
            }
            return;
        }
        if (st.dest == 2) {
            if (ch == ';') {
                // Each ';' closes a colour, so the usual empty first entry lands at index 0 as
                // black. It is never used as such, because \cf0 is handled as the automatic
                // colour.
                colours << QColor(red, green, blue);
                red = green = blue = 0;
            }
            return;
        }
        text += ch;
    };
    const int n = static_cast<int>(in.size());
    for (int i = 0; i < n;) {
        char c = in[i];
        if (c == '{') {
            flush();
            // Nesting beyond any real document's shares the deepest state.
            if (stack.size() < 256) {
                State next = stack.back();
                stack.push_back(next);
            } else {
                // Braces past the limit are counted, so that the matching '}' lower the count
                // first and the real states are popped only at their own braces.
                ++tooDeep;
            }
            ++i;
            continue;
        }
        if (c == '}') {
            flush();
            if (tooDeep > 0) --tooDeep;
            else if (stack.size() > 1) stack.pop_back();
            starred = false;
            ++i;
            continue;
        }
        // Line ends in the source are layout, not text; paragraphs come from \par. The newline the
        // writer puts after \par is dropped here.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            put(QChar::fromLatin1(c));
            ++i;
            continue;
        }
        // A control word or symbol.
        ++i;
        if (i >= n) break;
        char s = in[i];
        if (!std::isalpha(static_cast<unsigned char>(s))) {
            ++i;
            if (s == '\'' && i + 1 < n) {
                bool ok = false;
                int v = in.mid(i, 2).toInt(&ok, 16);
                i += 2;
                if (ok) put(QChar::fromLatin1(static_cast<char>(v)));
            } else if (s == '*') {
                // Marks the next control word as one a reader may not know; that word then sets
                // skip for the whole group. The flag is cleared after that one word or at a '}'.
                starred = true;
            } else if (s == '~') {
                put(QChar(0xA0));
            } else if (s == '\\' || s == '{' || s == '}') {
                put(QChar::fromLatin1(s));
            }
            continue;
        }
        int w = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(in[i]))) ++i;
        QByteArray word = in.mid(w, i - w);
        bool hasParam = false;
        int param = 0;
        int p = i;
        if (i < n && (in[i] == '-' || std::isdigit(static_cast<unsigned char>(in[i])))) {
            ++i;
            while (i < n && std::isdigit(static_cast<unsigned char>(in[i]))) ++i;
            param = in.mid(p, i - p).toInt();
            hasParam = true;
        }
        // One space after a control word belongs to the word. A second one is text.
        if (i < n && in[i] == ' ') ++i;
        State& st = stack.back();
        // A switch without a number turns on, and with 0 turns off: \b starts bold and \b0 ends
        // it.
        const bool on = !hasParam || param != 0;
        if (word == "fonttbl") st.dest = 1;
        else if (word == "colortbl") st.dest = 2;
        else if (starred || word == "stylesheet" || word == "info" || word == "pict" || word == "object" ||
                 word == "header" || word == "footer" || word == "listtable" || word == "listoverridetable") {
            flush();
            st.skip = 1;
        }
        starred = false;
        // Inside the font table \f names the entry being defined; elsewhere it chooses a face.
        // This test must therefore come before the general skip of control words in tables.
        if (st.dest == 1 && word == "f") {
            fontNo = param;
            continue;
        }
        if (st.dest == 2) {
            if (word == "red") red = param;
            else if (word == "green") green = param;
            else if (word == "blue") blue = param;
            continue;
        }
        if (st.skip || st.dest) continue;
        if (word == "par" || word == "line") {
            // The gathered text goes in first, or it would end up behind the break. Both words
            // make a new paragraph, and it counts as one inserted character.
            flush();
            cur.insertBlock();
            ++inserted;
            continue;
        }
        if (word == "tab") put('\t');
        else if (word == "u" && hasParam) {
            put(QChar(static_cast<char16_t>(static_cast<short>(param))));
            pendingSkip = st.uc;
            continue;
        } else if (word == "uc") st.uc = std::max(0, param);
        else if (word == "emdash") put(QChar(0x2014));
        else if (word == "endash") put(QChar(0x2013));
        else if (word == "lquote") put(QChar(0x2018));
        else if (word == "rquote") put(QChar(0x2019));
        else if (word == "ldblquote") put(QChar(0x201C));
        else if (word == "rdblquote") put(QChar(0x201D));
        else if (word == "bullet") put(QChar(0x2022));
        else {
            // An unknown word also arrives here; it leaves the mask at 0 and so changes nothing.
            // \plain likewise leaves the mask empty, as it restores the whole format to base
            // directly.
            flush();
            CHARFORMAT cf{};
            cf.cbSize = sizeof(cf);
            if (word == "plain") {
                st.f = base;
            } else if (word == "b") cf.dwMask = CFM_BOLD, cf.dwEffects = on ? CFE_BOLD : 0;
            else if (word == "i") cf.dwMask = CFM_ITALIC, cf.dwEffects = on ? CFE_ITALIC : 0;
            else if (word == "ul") cf.dwMask = CFM_UNDERLINE, cf.dwEffects = on ? CFE_UNDERLINE : 0;
            else if (word == "ulnone") cf.dwMask = CFM_UNDERLINE;
            else if (word == "strike") cf.dwMask = CFM_STRIKEOUT, cf.dwEffects = on ? CFE_STRIKEOUT : 0;
            else if (word == "protect") cf.dwMask = CFM_PROTECTED, cf.dwEffects = on ? CFE_PROTECTED : 0;
            else if (word == "fs" && param > 0) cf.dwMask = CFM_SIZE, cf.yHeight = param * 10;
            else if (word == "cf") {
                cf.dwMask = CFM_COLOR;
                // Entry 0 of the table is the automatic colour.
                if (param <= 0 || param >= colours.size()) cf.dwEffects = CFE_AUTOCOLOR;
                else {
                    QColor col = colours[param];
                    cf.crTextColor = RGB(col.red(), col.green(), col.blue());
                }
            } else if (word == "f" && param >= 0 && param < fonts.size() && !fonts[param].isEmpty()) {
                cf.dwMask = CFM_FACE;
                AfxCopyBounded(cf.szFaceName, sizeof(cf.szFaceName), fonts[param].toUtf8().constData());
            }
            if (cf.dwMask) Apply(cf, st.f);
        }
    }
    flush();
    return inserted;
}

// Declared ahead because RichText finds its control through Me, while RichCtl in turn creates a
// RichText. The event handlers are defined below, once both classes are complete.
class RichCtl;
RichCtl* Me(HWND h);

// The widget keeps the window handle, not a pointer to the control, and looks the control up for
// each event. Its handlers turn a person's input into window messages or protection questions
// before QTextEdit may change the document.
class RichText : public QTextEdit {
public:
    explicit RichText(HWND h) : hwnd_(h) {}

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override { return source->hasText(); }
    void insertFromMimeData(const QMimeData* source) override;

private:
    HWND hwnd_;
};

// Typed, deleted, cut and pasted text passes through Proc or MayChange, where protection is asked
// about, and inserted text is measured against the limit. Changes by the program (WM_SETTEXT,
// EM_REPLACESEL, formats and streams) go straight to the document, with neither the question nor
// the limit.
class RichCtl : public Control {
public:
    RichCtl(HWND h, const CREATESTRUCT& cs) : Control(h) {
        edit_ = new RichText(h);
        edit_->setAcceptRichText(false);
        // Text is not dragged within or into the control: a moved run would
        // leave its place without the protection check.
        edit_->setAcceptDrops(false);
        edit_->setReadOnly(cs.style & ES_READONLY);
        edit_->setLineWrapMode((cs.style & ES_AUTOHSCROLL) && !(cs.style & ES_MULTILINE) ? QTextEdit::NoWrap
                                                                                         : QTextEdit::WidgetWidth);
        quiet_ = true;
        edit_->setPlainText(FromProgram(Q(cs.lpszName)));
        quiet_ = false;
        HWND self = h;
        // The lambdas capture the handle and look the control up at the time of the signal, so a
        // signal that arrives when the window has no control is ignored. Both signals may fire for
        // one move; SelectionMoved drops the repeat.
        auto sel = [self] {
            if (RichCtl* me = Me(self)) me->SelectionMoved();
        };
        QObject::connect(edit_, &QTextEdit::cursorPositionChanged, sel);
        QObject::connect(edit_, &QTextEdit::selectionChanged, sel);
        QObject::connect(edit_, &QTextEdit::textChanged, [self] {
            RichCtl* me = Me(self);
            if (me && !me->quiet_ && (me->mask_ & ENM_CHANGE)) me->Notify(EN_CHANGE);
        });
        // Records the starting selection, so that the first notice comes from a real move.
        Range(&last_.cpMin, &last_.cpMax);
    }
    QWidget* widget() override { return edit_; }

    // A QTextDocument counts the separator that ends its last paragraph. Empty text has a count of
    // 1 and a length of 0; "ab", a break and "cd" have 6 and 5.
    int Length() const { return edit_->document()->characterCount() - 1; }
    void Range(LONG* a, LONG* b) const {
        QTextCursor c = edit_->textCursor();
        *a = c.selectionStart();
        *b = c.selectionEnd();
    }
    // Each paragraph break comes out as one '\r', so the string has exactly one unit per position
    // and its offsets agree with the selection's. Callers that need "\r\n" widen it themselves.
    // Both positions must lie within the text.
    QString Slice(int a, int b) const {
        QTextCursor c(edit_->document());
        c.setPosition(a);
        c.setPosition(b, QTextCursor::KeepAnchor);
        QString t = c.selectedText();
        t.replace(QChar::ParagraphSeparator, '\r').replace(QChar::LineSeparator, '\r');
        return t;
    }
    void Select(LONG a, LONG b) {
        int n = Length();
        if (a < 0) {  // no selection: the caret stays at the selection's end
            QTextCursor c = edit_->textCursor();
            c.clearSelection();
            edit_->setTextCursor(c);
            return;
        }
        // A negative or too large end means the end of the text: in a text of 5 characters, (0,
        // -1) selects everything and (2, 99) selects 2 to 5.
        if (b < 0 || b > n) b = n;
        if (a > n) a = n;
        QTextCursor c = edit_->textCursor();
        c.setPosition(a);
        c.setPosition(b, QTextCursor::KeepAnchor);
        edit_->setTextCursor(c);
    }

    void SelectionMoved() {
        CHARRANGE now{};
        Range(&now.cpMin, &now.cpMax);
        if (now.cpMin == last_.cpMin && now.cpMax == last_.cpMax) return;
        // Stored before the mask is tested, so a move made while notices are off is not reported
        // later. It is also stored before the parent is told, so a parent that sets the same
        // selection again in its handler does not start a loop.
        last_ = now;
        if (!(mask_ & ENM_SELCHANGE)) return;
        SELCHANGE sc{};
        sc.chrg = now;
        sc.seltyp = now.cpMin == now.cpMax ? SEL_EMPTY : (now.cpMax - now.cpMin > 1 ? SEL_TEXT | SEL_MULTICHAR : SEL_TEXT);
        SendNotify(hwnd_, &sc.nmhdr, EN_SELCHANGE);
    }

    // A position outside the text counts as not protected, which lets Touches ask about the
    // character after the last one.
    bool IsProtected(int pos) const {
        if (pos < 0 || pos >= Length()) return false;
        QTextCursor c(edit_->document());
        c.setPosition(pos + 1);  // the format of the character before the position
        return c.charFormat().property(kProtected).toBool();
    }
    // Whether changing [a, b) touches protected text; an insertion (a == b)
    // does inside a protected run.
    bool Touches(int a, int b) const {
        // Needs protected characters on both sides. With a protected run at 2 to 5, an insertion
        // at 3 touches it, while one at 2 or at 5 is beside the run and does not.
        if (a == b) return a > 0 && IsProtected(a - 1) && IsProtected(a);
        for (int i = a; i < b; ++i)
            if (IsProtected(i)) return true;
        return false;
    }
    // TRUE when the change may go ahead.
    bool MayChange(int a, int b, UINT msg, WPARAM wp, LPARAM lp) {
        if (!Touches(a, b) || !(mask_ & ENM_PROTECTED)) return true;
        ENPROTECTED ep{};
        ep.msg = msg;
        ep.wParam = wp;
        ep.lParam = lp;
        ep.chrg.cpMin = a;
        ep.chrg.cpMax = b;
        return SendNotify(hwnd_, &ep.nmhdr, EN_PROTECTED) == 0;
    }
    bool MayChangeSelection(UINT msg, WPARAM wp, LPARAM lp) {
        LONG a, b;
        Range(&a, &b);
        return MayChange(a, b, msg, wp, lp);
    }

    // The room typed or pasted text has under the limit.
    int Room() const {
        LONG a, b;
        Range(&a, &b);
        return std::max(0, limit_ - (Length() - (b - a)));
    }
    // Cuts the text to what fits. When nothing fits it returns before touching the document, so
    // the selection is not deleted in exchange for nothing. Protection is not asked about here;
    // WM_PASTE does that before the text arrives.
    void InsertTyped(const QString& t) {
        QString s = t.left(Room());
        if (s.isEmpty()) return;
        edit_->textCursor().insertText(s);
    }

    // A typed character at the procedure's default handling: Enter breaks
    // the paragraph, other control characters are dropped.
    void TypeChar(UINT ch, LPARAM lp) {
        if (edit_->isReadOnly()) return;
        if (ch < 0x20 && ch != '\r' && ch != '\t') return;
        QTextCursor c = edit_->textCursor();
        if (!MayChange(c.selectionStart(), c.selectionEnd(), WM_CHAR, ch, lp)) return;
        if (Room() <= 0) return;
        if (ch == '\r') c.insertBlock();
        else c.insertText(QString(QChar(static_cast<char16_t>(ch))));
        // The insertion worked on a copy of the cursor; setting it back puts the visible caret
        // behind the new character.
        edit_->setTextCursor(c);
    }

    // Backspace or Delete at the procedure's default handling.
    void DeleteKey(UINT vk) {
        if (edit_->isReadOnly()) return;
        QTextCursor c = edit_->textCursor();
        // Without a selection one character is selected on the copy, so the protection question
        // covers just what would be removed. At the start of the text Backspace, and at the end
        // Delete, still select nothing, and the method stops before asking.
        if (!c.hasSelection()) {
            if (vk == VK_BACK) c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
            else c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        }
        if (!c.hasSelection()) return;
        if (!MayChange(c.selectionStart(), c.selectionEnd(), WM_KEYDOWN, vk, 1)) return;
        c.removeSelectedText();
        edit_->setTextCursor(c);
    }

    // Returns bytes handed over for rich text going out, characters for plain text going out, and
    // characters inserted for text coming in. A callback's nonzero result ends the transfer and is
    // kept in dwError.
    LRESULT Stream(WPARAM wp, EDITSTREAM* es, bool in) {
        if (!es || !es->pfnCallback) return 0;
        es->dwError = 0;
        const bool selection = wp & SFF_SELECTION;
        const bool rich = wp & SF_RTF;
        if (!in) {
            LONG a = 0, b = Length();
            if (selection) Range(&a, &b);
            QByteArray bytes;
            if (rich) {
                bytes = WriteRtf(edit_->document(), a, b, edit_->document()->defaultFont());
            } else {
                QString t = Slice(a, b);
                bytes = t.replace("\r", "\r\n").toUtf8();
            }
            LONG done = 0;
            while (done < bytes.size()) {
                LONG n = std::min<LONG>(4096, static_cast<LONG>(bytes.size()) - done);
                LONG took = 0;
                DWORD rc = es->pfnCallback(es->dwCookie, reinterpret_cast<LPBYTE>(bytes.data() + done), n, &took);
                if (rc) {
                    es->dwError = rc;
                    break;
                }
                if (took <= 0) break;
                // The callback may take less than it was offered, and the next call starts at the
                // remainder. Its count is held to n so that a larger claim cannot move past the
                // end of the bytes.
                done += std::min(took, n);
            }
            return rich ? done : QString::fromUtf8(bytes.constData(), done).size();
        }
        // The stream is read to its end before anything is parsed, since a block of 4096 bytes may
        // split a character or a control word. The document stays as it was while the callback
        // runs. After an error, what had arrived by then is still inserted.
        QByteArray bytes;
        for (;;) {
            char buf[4096];
            LONG got = 0;
            DWORD rc = es->pfnCallback(es->dwCookie, reinterpret_cast<LPBYTE>(buf), sizeof(buf), &got);
            if (rc) {
                es->dwError = rc;
                break;
            }
            if (got <= 0) break;
            bytes.append(buf, std::min<LONG>(got, sizeof(buf)));
        }
        // Without SFF_SELECTION the whole text is replaced and the new text starts from the
        // default format; with it, only the selection is replaced and the format at the caret is
        // used.
        if (!selection) {
            quiet_ = true;
            edit_->clear();
            edit_->setCurrentCharFormat(default_);
            quiet_ = false;
        }
        quiet_ = true;
        int count = 0;
        QTextCursor c = edit_->textCursor();
        if (rich && bytes.startsWith("{\\rtf")) {
            // Removed beforehand so that the selection goes even if the rich text holds no
            // characters.
            c.removeSelectedText();
            count = ReadRtf(bytes, c, selection ? edit_->currentCharFormat() : default_);
        } else {
            // Not rich text after all: taken as plain text.
            QString t = FromProgram(QString::fromUtf8(bytes));
            c.insertText(t);
            count = static_cast<int>(t.size());
        }
        edit_->setTextCursor(c);
        quiet_ = false;
        return count;
    }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        // Assumed handled; keys other than Backspace and Delete, and messages not listed here, set
        // it back to false so that they get their further handling elsewhere.
        handled = true;
        switch (msg) {
        case WM_SETTEXT: {
            // Keeps EN_CHANGE from being sent while the program sets the text. The default format
            // has to be set after clear and before the insertion, as the new characters take the
            // format at the caret.
            quiet_ = true;
            edit_->clear();
            edit_->setCurrentCharFormat(default_);
            edit_->textCursor().insertText(FromProgram(Q(reinterpret_cast<LPCSTR>(lp))));
            quiet_ = false;
            edit_->moveCursor(QTextCursor::Start);
            return TRUE;
        }
        case WM_GETTEXT: {
            QString t = Slice(0, Length());
            return CopyOut(t.replace("\r", "\r\n"), wp, reinterpret_cast<LPSTR>(lp));
        }
        case WM_GETTEXTLENGTH: {
            QString t = Slice(0, Length());
            // Counts UTF-8 bytes with each break as "\r\n", the same form WM_GETTEXT writes: the
            // letter U+00E9 and a break make 4, although Length counts 2.
            return t.replace("\r", "\r\n").toUtf8().size();
        }
        case WM_CHAR: TypeChar(static_cast<UINT>(wp), lp); return 0;
        case WM_KEYDOWN:
            if (wp == VK_BACK || wp == VK_DELETE) {
                DeleteKey(static_cast<UINT>(wp));
                return 0;
            }
            handled = false;
            return 0;
        case EM_SETSEL: Select(static_cast<LONG>(wp), static_cast<LONG>(lp)); return 0;
        case EM_EXSETSEL:
            if (lp) Select(reinterpret_cast<CHARRANGE*>(lp)->cpMin, reinterpret_cast<CHARRANGE*>(lp)->cpMax);
            return 0;
        case EM_GETSEL:
        case EM_EXGETSEL: {
            LONG a, b;
            Range(&a, &b);
            if (msg == EM_EXGETSEL) {
                if (lp) *reinterpret_cast<CHARRANGE*>(lp) = CHARRANGE{a, b};
                return 0;
            }
            if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(a);
            if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(b);
            // Each half holds 16 bits, so positions above 65535 come through whole only by way of
            // the pointers or EM_EXGETSEL.
            return MAKELONG(a, b);
        }
        case EM_SELECTIONTYPE: {
            LONG a, b;
            Range(&a, &b);
            return a == b ? SEL_EMPTY : (b - a > 1 ? SEL_TEXT | SEL_MULTICHAR : SEL_TEXT);
        }
        case EM_HIDESELECTION: return 0;  // the selection shows while the control has the focus
        case EM_GETSELTEXT: {
            LONG a, b;
            Range(&a, &b);
            QString t = Slice(a, b);
            // The caller's buffer holds as many bytes as the selection has
            // characters, and a NUL.
            if (!lp) return 0;
            return CopyOut(t, static_cast<size_t>(b - a) + 1, reinterpret_cast<LPSTR>(lp));
        }
        case EM_GETTEXTRANGE: {
            auto* tr = reinterpret_cast<TEXTRANGE*>(lp);
            if (!tr || !tr->lpstrText) return 0;
            int n = Length();
            // Both ends are brought into the text, and a negative end means its last position: {3,
            // -1} in a text of 10 gives 3 to 10. A reversed range becomes empty.
            LONG a = std::clamp<LONG>(tr->chrg.cpMin, 0, n);
            LONG b = tr->chrg.cpMax < 0 ? n : std::clamp<LONG>(tr->chrg.cpMax, 0, n);
            if (b < a) b = a;
            return CopyOut(Slice(a, b), static_cast<size_t>(b - a) + 1, tr->lpstrText);
        }
        case EM_REPLACESEL: {
            QTextCursor c = edit_->textCursor();
            c.insertText(FromProgram(Q(reinterpret_cast<LPCSTR>(lp))));
            edit_->setTextCursor(c);
            // With wParam zero the replacement is not to be undoable, and this drops the entire
            // undo and redo history, including earlier edits.
            if (!wp) edit_->document()->clearUndoRedoStacks();
            return 0;
        }
        case WM_CUT:
            if (edit_->isReadOnly() || !edit_->textCursor().hasSelection()) return 0;
            if (MayChangeSelection(WM_CUT, 0, 0)) edit_->cut();
            return 0;
        case WM_COPY: edit_->copy(); return 0;
        case WM_PASTE:
            if (edit_->isReadOnly()) return 0;
            // The question covers the selection, or the caret when nothing is selected. paste()
            // then comes back through insertFromMimeData, which applies the limit.
            if (MayChangeSelection(WM_PASTE, 0, 0)) edit_->paste();
            return 0;
        case WM_CLEAR:
            if (edit_->isReadOnly() || !edit_->textCursor().hasSelection()) return 0;
            if (MayChangeSelection(WM_CLEAR, 0, 0)) edit_->textCursor().removeSelectedText();
            return 0;
        case EM_CANPASTE: return !edit_->isReadOnly() && QGuiApplication::clipboard()->mimeData() &&
                                 QGuiApplication::clipboard()->mimeData()->hasText();
        case EM_CANUNDO: return edit_->document()->isUndoAvailable();
        case EM_CANREDO: return edit_->document()->isRedoAvailable();
        case WM_UNDO:
        case EM_UNDO: {
            // Read before the undo, which may itself use up the last step and change the answer.
            bool could = edit_->document()->isUndoAvailable();
            edit_->undo();
            return could;
        }
        case EM_REDO: {
            bool could = edit_->document()->isRedoAvailable();
            edit_->redo();
            return could;
        }
        case EM_EMPTYUNDOBUFFER: edit_->document()->clearUndoRedoStacks(); return 0;
        case EM_LIMITTEXT:
        case EM_EXLIMITTEXT: {
            LONG n = msg == EM_LIMITTEXT ? static_cast<LONG>(wp) : static_cast<LONG>(lp);
            // Zero or less selects 0x7FFFFFFE for EM_LIMITTEXT and 32767, the starting limit, for
            // EM_EXLIMITTEXT. A limit below the present length cuts nothing; it just leaves no
            // room for more.
            limit_ = n > 0 ? n : (msg == EM_LIMITTEXT ? 0x7FFFFFFE : 32767);
            return 0;
        }
        case EM_GETLIMITTEXT: return limit_;
        case EM_SETREADONLY: edit_->setReadOnly(wp != 0); return TRUE;
        case EM_SETEVENTMASK: {
            DWORD old = mask_;
            mask_ = static_cast<DWORD>(lp);
            return old;
        }
        case EM_GETEVENTMASK: return mask_;
        case EM_SETBKGNDCOLOR: {
            COLORREF old = bk_;
            bk_ = wp ? GetSysColor(COLOR_WINDOW) : static_cast<COLORREF>(lp);
            QPalette pal = edit_->palette();
            pal.setColor(QPalette::Base, QtColor(bk_));
            edit_->setPalette(pal);
            return old;
        }
        case EM_SETCHARFORMAT: return SetFormat(wp, reinterpret_cast<const CHARFORMAT*>(lp));
        case EM_GETCHARFORMAT: return GetFormat(wp, reinterpret_cast<CHARFORMAT*>(lp));
        // Lines in this and the following messages are blocks of the document, so a paragraph
        // wrapped over several rows on the screen counts as one.
        case EM_GETLINECOUNT: return edit_->document()->blockCount();
        case EM_LINEINDEX: {
            int line = static_cast<int>(wp);
            if (line < 0) line = edit_->textCursor().blockNumber();
            QTextBlock b = edit_->document()->findBlockByNumber(line);
            return b.isValid() ? b.position() : -1;
        }
        case EM_LINELENGTH: {
            QTextBlock b = edit_->document()->findBlock(static_cast<int>(wp) < 0 ? edit_->textCursor().position()
                                                                                  : static_cast<int>(wp));
            // A block's length includes its closing separator, which is not part of the line. A
            // position past the text finds no block and gives 0.
            return b.isValid() ? b.length() - 1 : 0;
        }
        case EM_LINEFROMCHAR:
        case EM_EXLINEFROMCHAR: {
            int pos = static_cast<int>(msg == EM_LINEFROMCHAR ? wp : lp);
            if (pos < 0) pos = edit_->textCursor().selectionStart();
            // Held to Length(), which is still a valid position in the last paragraph, so a
            // position past the end reports the last line.
            QTextBlock b = edit_->document()->findBlock(std::min(pos, Length()));
            return b.isValid() ? b.blockNumber() : 0;
        }
        case EM_STREAMIN:
        case EM_STREAMOUT:
            return Stream(wp, reinterpret_cast<EDITSTREAM*>(lp), msg == EM_STREAMIN);
        default: handled = false; return 0;
        }
    }
    // Asks a dialog to leave arrows, Tab and Enter to the control, where TypeChar turns the last
    // two into text.
    UINT DlgCode() override { return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | DLGC_WANTALLKEYS; }

    RichText* edit_;
    // Set while the control replaces its text for the program. It silences EN_CHANGE but not the
    // selection notices.
    bool quiet_ = false;

private:
    // Works on one of three targets: the default format without SCF_SELECTION or SCF_ALL, the
    // insertion format when the range is empty, or the runs of the range. A larger structure is
    // accepted, and just its CHARFORMAT part is read.
    LRESULT SetFormat(WPARAM wp, const CHARFORMAT* cf) {
        if (!cf || cf->cbSize < sizeof(CHARFORMAT)) return FALSE;
        if (!(wp & (SCF_SELECTION | SCF_ALL))) {
            Apply(*cf, default_);
            QFont f = edit_->document()->defaultFont();
            edit_->document()->setDefaultFont(f.resolve(default_.font()));
            if (Length() == 0) edit_->setCurrentCharFormat(default_);
            return TRUE;
        }
        QTextCursor c = edit_->textCursor();
        int a = c.selectionStart(), b = c.selectionEnd();
        if (wp & SCF_ALL) a = 0, b = Length();
        else if ((wp & SCF_WORD) && a == b) {
            QTextCursor w = c;
            w.select(QTextCursor::WordUnderCursor);
            a = w.selectionStart(), b = w.selectionEnd();
        }
        if (a == b) {  // the insertion format
            QTextCharFormat f = edit_->currentCharFormat();
            Apply(*cf, f);
            edit_->setCurrentCharFormat(f);
            return TRUE;
        }
        // Piece by piece, so that attributes can also be taken away.
        QTextDocument* d = edit_->document();
        for (QTextBlock blk = d->findBlock(a); blk.isValid() && blk.position() < b; blk = blk.next()) {
            for (auto it = blk.begin(); !it.atEnd(); ++it) {
                QTextFragment fr = it.fragment();
                int s = std::max(a, fr.position()), e = std::min(b, fr.position() + fr.length());
                if (s >= e) continue;
                QTextCharFormat f = fr.charFormat();
                Apply(*cf, f);
                QTextCursor p(d);
                p.setPosition(s);
                p.setPosition(e, QTextCursor::KeepAnchor);
                // Replaces the run's whole format with its own format as changed by Apply. Merging
                // would keep properties that Apply cleared, such as the colour when it becomes
                // automatic.
                p.setCharFormat(f);
            }
        }
        return TRUE;
    }

    // Reports the values of the first run in the selection, with mask bits left only where all its
    // runs agree. The mask is also the result.
    LRESULT GetFormat(WPARAM wp, CHARFORMAT* cf) {
        if (!cf || cf->cbSize < sizeof(CHARFORMAT)) return 0;
        QFont base = edit_->document()->defaultFont();
        if (!(wp & SCF_SELECTION)) {
            *cf = Read(default_, base);
            return cf->dwMask;
        }
        QTextCursor c = edit_->textCursor();
        int a = c.selectionStart(), b = c.selectionEnd();
        if (a == b) {
            *cf = Read(edit_->currentCharFormat(), base);
            return cf->dwMask;
        }
        CHARFORMAT first{};
        DWORD mask = 0;
        bool any = false;
        QTextDocument* d = edit_->document();
        for (QTextBlock blk = d->findBlock(a); blk.isValid() && blk.position() < b; blk = blk.next()) {
            for (auto it = blk.begin(); !it.atEnd(); ++it) {
                QTextFragment fr = it.fragment();
                if (std::max(a, fr.position()) >= std::min(b, fr.position() + fr.length())) continue;
                CHARFORMAT now = Read(fr.charFormat(), base);
                if (!any) {
                    first = now;
                    mask = now.dwMask;
                    any = true;
                } else {
                    // A bit once lost stays lost. For a bold run followed by a plain one in the
                    // same face, CFM_BOLD goes and CFM_FACE stays, so the caller can tell a mixed
                    // attribute from one that is off.
                    mask &= Agree(first, now);
                }
            }
        }
        // A selection that holds just a paragraph break has no fragments; the format at the caret
        // answers then.
        if (!any) first = Read(edit_->currentCharFormat(), base), mask = first.dwMask;
        first.dwMask = mask;
        *cf = first;
        return mask;
    }

    CHARRANGE last_{};
    // Starts at 0: change, selection and protection notices are sent only after EM_SETEVENTMASK
    // has asked for them.
    DWORD mask_ = 0;
    LONG limit_ = 32767;
    COLORREF bk_ = 0xFFFFFF;
    // The format that text from WM_SETTEXT and from a full stream starts with, and the base that
    // \plain returns to in a full stream.
    QTextCharFormat default_;
};

// The cast does not check the type, so the handle must belong to a window of this class. Callers
// must expect null, for a handle that is not found or a window without a control.
RichCtl* Me(HWND h) {
    auto r = Find(h);
    return r && r->control ? static_cast<RichCtl*>(r->control) : nullptr;
}

void RichText::keyPressEvent(QKeyEvent* e) {
    // The order of the tests matters: deletion and the clipboard keys come before the read-only
    // test, because copying must work there too and the procedure itself refuses changes. Keys
    // that none of the tests take, such as the arrows, are left to QTextEdit.
    RichCtl* me = Me(hwnd_);
    if (!me) return QTextEdit::keyPressEvent(e);
    // Deleting keys go through the procedure (a subclass may take them).
    if ((e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        PostInputMessage(hwnd_, WM_KEYDOWN, e->key() == Qt::Key_Backspace ? VK_BACK : VK_DELETE, 1);
        e->accept();
        return;
    }
    if (e->matches(QKeySequence::Cut)) return (void)::SendMessage(hwnd_, WM_CUT, 0, 0), e->accept();
    if (e->matches(QKeySequence::Paste)) return (void)::SendMessage(hwnd_, WM_PASTE, 0, 0), e->accept();
    if (e->matches(QKeySequence::Copy)) return (void)::SendMessage(hwnd_, WM_COPY, 0, 0), e->accept();
    if (isReadOnly()) return QTextEdit::keyPressEvent(e);
    // Typed characters reach the procedure as WM_CHAR (a subclass or a view
    // may see them first); its default handling inserts them.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        PostInputMessage(hwnd_, WM_CHAR, '\r', 1);
        return e->accept();
    }
    if (!(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !e->text().isEmpty() &&
        e->text().at(0).isPrint()) {
        // One message per UTF-16 unit, so a key that yields several characters sends several
        // WM_CHAR in order.
        for (QChar ch : e->text()) PostInputMessage(hwnd_, WM_CHAR, ch.unicode(), 1);
        return e->accept();
    }
    // Word deletions (Control with Backspace or Delete) are asked about too.
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) {
        // Extends a copy of the cursor over the word, so the parent is asked about the range that
        // would go. If it refuses, the key ends here, already accepted; otherwise QTextEdit below
        // does the deletion.
        QTextCursor w = textCursor();
        if (!w.hasSelection())
            w.movePosition(e->key() == Qt::Key_Backspace ? QTextCursor::PreviousWord : QTextCursor::NextWord,
                           QTextCursor::KeepAnchor);
        e->accept();
        if (w.hasSelection() && !me->MayChange(w.selectionStart(), w.selectionEnd(), WM_KEYDOWN,
                                               e->key() == Qt::Key_Backspace ? VK_BACK : VK_DELETE, 1))
            return;
    }
    QTextEdit::keyPressEvent(e);
}

void RichText::inputMethodEvent(QInputMethodEvent* e) {
    RichCtl* me = Me(hwnd_);
    if (me && !e->commitString().isEmpty()) {
        // Committed text is asked about once, with its first unit as wParam. On refusal the base
        // class never sees the event, so nothing is inserted. An event that only updates the
        // composition has no commit string and passes without a question.
        if (!me->MayChangeSelection(WM_CHAR, e->commitString().at(0).unicode(), 1)) return e->accept();
    }
    QTextEdit::inputMethodEvent(e);
}

void RichText::insertFromMimeData(const QMimeData* source) {
    RichCtl* me = Me(hwnd_);
    if (!me || !source->hasText()) return;
    // Reached from paste(). The clipboard's paragraph breaks are unified first, so that "\r\n"
    // uses up one character of the room and not two.
    me->InsertTyped(FromProgram(source->text()));
}

}  // namespace

void RegisterRichEdit() {
    AddControlClass(RICHEDIT_CLASS, true, [](HWND h, const CREATESTRUCT& cs) { return new RichCtl(h, cs); });
}

}  // namespace afxui

IMPLEMENT_DYNAMIC(CRichEditCtrl, CWnd)

BOOL CRichEditCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(RICHEDIT_CLASS, NULL, dwStyle, rect, pParentWnd, nID);
}

CString CRichEditCtrl::GetSelText() const {
    CHARRANGE cr{};
    // The range is fetched first because it sizes the buffer. The buffer is zeroed and one byte
    // longer than needed, so an empty selection gives an empty string.
    SendMessage(EM_EXGETSEL, 0, (LPARAM)&cr);
    // Up to four bytes a character, and the NUL.
    std::string buf(static_cast<size_t>(std::max<LONG>(0, cr.cpMax - cr.cpMin)) * 4 + 1, '\0');
    SendMessage(EM_GETSELTEXT, 0, (LPARAM)buf.data());
    return CString(buf.c_str());
}

int CRichEditCtrl::GetTextRange(int nFirst, int nLast, CString& refString) const {
    // The text length is in bytes with "\r\n" breaks, so it can exceed the last position. That
    // only makes the buffer larger: EM_GETTEXTRANGE holds the end to the real length.
    if (nLast < 0) nLast = static_cast<int>(GetTextLength());
    if (nLast < nFirst) nLast = nFirst;
    std::string buf(static_cast<size_t>(nLast - nFirst) * 4 + 1, '\0');
    TEXTRANGE tr{{nFirst, nLast}, buf.data()};
    // The result is the message's own count, while refString takes the buffer up to its first NUL.
    int n = static_cast<int>(SendMessage(EM_GETTEXTRANGE, 0, (LPARAM)&tr));
    refString = buf.c_str();
    return n;
}
