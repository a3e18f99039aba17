// The page navigator and its page prompt.
#include "reader/save.h"

namespace reader {

using keys::kEndOfInput;

int page_prompt(Context& cx, int16_t current, int16_t count) {
    cx.display.write_text(kPagePrompt);
    for (;;) {
        drain(cx);
        int k = read_key(cx);
        switch (k) {
        case kEndOfInput: return kEnded;
        case 0x1B: return kLeave;
        case 'B': case 'b': return 0;
        case 'D': case 'd': return current + 1;
        case 'L': case 'l': return count - 1;
        case 'U': case 'u': return current > 0 ? current - 1 : 0;
        case 0:
            switch (extended_key(cx, 2)) {
            case kEndOfInput: return kEnded;
            case keys::scan::F2: return kSave;
            case keys::scan::PgUp: return current > 0 ? current - 1 : 0;
            case keys::scan::PgDn: return current + 1;
            case keys::scan::Home: return 0;
            case keys::scan::End: return count - 1;
            default: break;  // F1 after its help, a space in bare mode, any other key
            }
            break;
        default: break;
        }
    }
}

namespace {

// F2 in a section article: the dialog, then every page to the file. Return when the article is
// to be left, End when the program is to end; otherwise the caller shows page 0.
enum class SaveOutcome { Saved, Leave, End };

// The pages are written only when the dialog answers 0. Write errors are not looked at page by
// page; the result of close decides between Saved and the failure notice.
SaveOutcome save_article(Context& cx, const issue::Article& article) {
    std::unique_ptr<SaveFile> file = make_save_file();
    int answer = save_dialog(cx, *file);
    if (answer == kEnded) return SaveOutcome::End;
    if (answer != 0) return SaveOutcome::Leave;
    for (int16_t p = 0; p < article.count; ++p) write_page(*file, article.pages[p].bytes());
    const SaveResult result = file->close();
    if (result == SaveResult::Saved) return SaveOutcome::Saved;
    return save_failed_notice(cx, file->name(), result) ? SaveOutcome::Leave : SaveOutcome::End;
}

}  // namespace

Flow navigator(Context& cx, const issue::Article& article, Origin origin) {
    if (origin == Origin::Section) cx.display.write_text(kClear);
    int16_t current = 0;
    for (;;) {
        cx.display.write_screen(article.pages[current].bytes());
        int r = page_prompt(cx, current, article.count);
        if (r == kEnded) return Flow::End;
        if (r == kLeave || r == article.count) return Flow::Return;
        if (r == kSave) {
            if (origin == Origin::PageOne) {
                if (!refusal_notice(cx)) return Flow::End;
            } else {
                SaveOutcome o = save_article(cx, article);
                if (o == SaveOutcome::End) return Flow::End;
                if (o == SaveOutcome::Leave) return Flow::Return;
            }
            r = 0;
        }
        current = int16_t(r);
    }
}

}  // namespace reader
