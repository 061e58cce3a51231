// faxrender /pt <template> <field file | NULL> <title> <output>: fills the
// fields of an RTF template (a cover page) and renders it into a DCX fax
// image at the output path.
//
// Exit codes as dcxmaker's: 0 done, 1 usage, 2 an unreadable input, 3 a
// rendering failure, 4 an output failure, 124 the time limit. On failure
// the output is left as it was.
#include <QTextDocument>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "converter.h"
#include "fields.h"
#include "program.h"
#include "render.h"
#include "rtf.h"

using namespace dcxmaker;

namespace {

constexpr size_t kMaxTemplateBytes = 16u << 20;

int Run(const std::string& templatePath, const std::string& fieldPath, const std::string& output) {
    std::string source, reason;
    if (!ntxconv::ReadRegularFile(templatePath, kMaxTemplateBytes, source, reason))
        return Fail(kBadInput, templatePath, reason);
    faxrender::Fields fields;
    if (strcasecmp(fieldPath.c_str(), "NULL") != 0) {
        std::string bytes;
        if (!ntxconv::ReadRegularFile(fieldPath, faxrender::kMaxFieldFileBytes, bytes, reason) ||
            !faxrender::ParseFieldFile(bytes, fields, reason))
            return Fail(kBadInput, fieldPath, reason);
    }
    ntxrtf::Document model;
    if (!ntxrtf::Read(faxrender::FillTemplate(source, fields), model, &reason))
        return Fail(kBadInput, templatePath, reason);

    QImage page = BlankPageImage();
    QTextDocument doc;
    BuildRtfDocument(model, page, doc);

    return WriteImage(output, [&](PageSink& sink) {
        int rc = RenderTextDocument(doc, page, sink, reason);
        return rc == kOk ? rc : Fail(rc, templatePath, reason);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || strcasecmp(argv[1], "/pt") != 0) {
        std::fprintf(stderr, "usage: faxrender /pt <template> <field file | NULL> <title> <output>\n");
        return kUsage;
    }
    return RunConverter("faxrender", argc, argv, [&] { return Run(argv[2], argv[3], argv[5]); });
}
