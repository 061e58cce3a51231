// Auto print: a submitted fax leaves a job control file in the print folder;
// the minute tick starts the viewer's print role for one such file.
#include "HostStep.h"
#include "OrbHostApp.h"
#include "Util.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// Missing, unreadable and too long values all give "". The buffer has one byte more than the size
// passed, because a stored string may lack its terminating zero; sz[cb] then ends it.
CString ReadSz(HKEY hkey, const char* szName) {
    char sz[HOST_MAX_STRING + 1];
    DWORD cb = HOST_MAX_STRING;
    if (RegQueryValueEx(hkey, szName, NULL, NULL, reinterpret_cast<BYTE*>(sz), &cb) != 0) return "";
    sz[cb] = 0;
    return sz;
}

CString SuiteValue(const char* szName) {
    CString str;
    if (dwRegGetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, szName, str) != 0) return "";
    return str;
}

// The value of a key in a section of a control file; "" when missing.
std::string IniValue(const std::string& text, const char* szSection, const char* szKey) {
    // Goes line by line and keeps the section it is in; the first match wins. Section and key
    // ignore case, blanks are not trimmed, and a line is cut at its first '=', so "DataFile=/a=b"
    // gives "/a=b".
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line[0] == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (strcasecmp(section.c_str(), szSection) == 0 && strcasecmp(line.substr(0, eq).c_str(), szKey) == 0)
            return line.substr(eq + 1).substr(0, HOST_MAX_STRING - 1);
    }
    return "";
}
}  // namespace

// The printer setting "<printer> on <port>": cut at the last separate word on.
void SplitPrinterName(const std::string& strName, std::string& strPrinter, std::string& strPort) {
    // The search runs from the end: "Desk on Laser on lp0" gives "Desk on Laser" and "lp0".
    // Without the word the whole text is the printer and the port is empty.
    size_t on = strName.rfind(" on ");
    if (on == std::string::npos) {
        strPrinter = strName;
        strPort.clear();
        return;
    }
    strPrinter = strName.substr(0, on);
    size_t blank = strName.rfind(' ');
    strPort = strName.substr(blank + 1);
}

// Called by SubmitMessage, which ignores the result. A control file is asked for when the media
// type is 2 and a data file is named; a message lacking either property ends with an error.
DWORD COrbHostApp::GetTagValuesoFNewMsg(const char* szMsg) {
    DebugTrace("COrbHostApp::GetTagValuesoFNewMsg( szMsg = %s )", HOST_SZ(szMsg));
    CHostKey key;
    DWORD dw = OpenSubKey(&key, {HOST_KEY_MESSAGES, szMsg});
    if (dw) return dw;
    LONG lMedia = 0;
    dw = GetValueLong(key, Tag2ValueName(RD_MEDIA_TYPE), &lMedia);
    if (dw) return dw;
    DWORD dwRead = 0;
    CString strFile = ReadSz(key, Tag2ValueName(RD_DATA_FILE));
    if (strFile.IsEmpty()) dwRead = ERROR_FILE_NOT_FOUND;
    DebugTrace("COrbHostApp::GetTagValuesoFNewMsg( MEDIATYPE (%ld), FILENAME (%s) )", (long)lMedia,
               (const char*)strFile);
    if (dwRead) return dwRead;
    if (lMedia == 2) {
        DebugTrace("COrbHostApp::GetTagValuesoFNewMsg( Media FAX<-->Call to prepare job control file)");
        WriteJobControlFile(strFile);
    }
    return 0;
}

// Leaves a job for the print thread when auto print is on. A setting that can't be read is
// reported, one that is off ends quietly.
void COrbHostApp::WriteJobControlFile(const char* szDataFile) {
    CHostKey root;
    BOOL fAuto = FALSE;
    DWORD dw = OpenSubKey(&root, {});
    if (dw == 0) dw = GetValueBool(root, Tag2ValueName(RD_SYS_AUTOPRINT), &fAuto);
    if (dw) {
        ReportError(__FILE_NAME__, __LINE__, "RegQueryValueEx( RD_SYS_AUTOPRINT )", dw);
        return;
    }
    DebugTrace("COrbHostApp::SetMessageProps(FLAG for AUTOPRINT) = %d", (int)fAuto);
    if (!fAuto) return;
    CString strName = ReadSz(root, Tag2ValueName(RD_SYS_PRINTER_NAME));
    CString strDriver = ReadSz(root, Tag2ValueName(RD_SYS_PRINTER_DRIVER));
    DebugTrace("COrbHostApp::SetMessageProps(PrinterName) = <%s> ", (const char*)strName);
    DebugTrace("COrbHostApp::SetMessageProps(PrinterDriver) = <%s> ", (const char*)strDriver);
    std::string dir = (const char*)SuiteValue("PrintPath");
    // A fresh name of eight hex digits, made with the file so that no other
    // writer can take it.
    std::string path;
    int fd = -1;
    // Starts at the low 32 bits of the clock and tries up to 1000 names in a row while they are
    // taken; another error ends the search. An empty print path skips the loop, and fd stays -1
    // for the report below.
    for (unsigned n = (unsigned)GetCurrentFileTime(), i = 0; fd < 0 && i < 1000 && !dir.empty(); ++i, ++n) {
        char sz[16];
        snprintf(sz, sizeof sz, "%08X.job", n & 0xFFFFFFFFu);
        path = dir + "/" + sz;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        ReportError(__FILE_NAME__, __LINE__, "GetUniqueFileName( szPrintPath, \".job\" )", ERROR_PATH_NOT_FOUND);
        return;
    }
    DebugTrace("COrbHostApp::SetMessageProps(jobControl.DataFile %s)", szDataFile);
    // PrintThread reads DataFile, Name and Driver back from this text. PORT is left empty; the
    // thread takes the port from Name through SplitPrinterName.
    std::string text = std::string("[JOB]\r\nDataFile=") + szDataFile +
                       "\r\nUserName=\r\nPriority=0\r\n[Printer]\r\nDefaultPrinter=TRUE\r\nName=" +
                       (const char*)strName + "\r\nDriver=" + (const char*)strDriver +
                       "\r\nPORT=\r\nDefaultPrinterConfiguration=TRUE\r\nOrientation=0\r\nCopies=1\r\nFrom=1\r\nTo=0\r\n";
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // The file is closed whether or not the write succeeded, and an error that shows at the close
    // counts as a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        // A half-written file would be found as a job by SearchForNewJob.
        unlink(path.c_str());
        ReportError(__FILE_NAME__, __LINE__, "WritePrivateProfileString( ... )", ERROR_DISK_FULL);
        return;
    }
    DebugTrace("COrbHostApp::SetMessageProps - Created JOB CONTROL FILE --- END");
}

// The oldest control file not yet handed to the viewer.
BOOL COrbHostApp::SearchForNewJob(CString& strPath) {
    std::string dir = (const char*)SuiteValue("PrintPath");
    if (dir.empty()) return FALSE;
    DIR* d = opendir(dir.c_str());
    if (!d) return FALSE;
    std::string best;
    struct timespec bestTime = {0, 0};
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".job") != 0) continue;
        std::string full = dir + "/" + name;
        if (m_PrintBlock.WasPrinted(full)) continue;
        struct stat st;
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Equal seconds are decided by nanoseconds and then by path, so the choice does not depend
        // on the order in which readdir returns the names.
        if (best.empty() || st.st_mtim.tv_sec < bestTime.tv_sec ||
            (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec < bestTime.tv_nsec) ||
            (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec == bestTime.tv_nsec && full < best)) {
            best = full;
            bestTime = st.st_mtim;
        }
    }
    closedir(d);
    DebugTrace("COrbHostApp::SearchForNewJob new JOB (Filename %s) (RetValue %d)", best.c_str(), !best.empty());
    if (best.empty()) return FALSE;
    strPath = best.c_str();
    return TRUE;
}

BOOL CHostPrintBlock::WasPrinted(const std::string& strPath) {
    // The print thread adds to the set while the host may be asking, hence the lock. Paths are
    // compared as text.
    std::lock_guard<std::mutex> g(m);
    return setPrinted.count(strPath) != 0;
}

namespace {
// The print thread: starts the viewer's print role for one control file and
// deletes the file; the viewer is not waited for. A file whose viewer could
// not start stays for the next tick; one that can't be deleted after its
// print is remembered in the block, so it is not printed again every minute.
// It touches nothing of the host but the block and the control file.
void PrintThread(CHostPrintBlock* pBlock, std::string strJobFile) {
    DebugTrace("Entered PRINTTHREAD <----->");
    std::string viewer = (const char*)SuiteValue("Path");
    while (viewer.size() > 1 && viewer.back() == '/') viewer.pop_back();
    viewer += "/NTXView";
    std::string text = COrbHostApp::ReadFileText(strJobFile.c_str());
    std::string strData = IniValue(text, "JOB", "DataFile");
    std::string strName = IniValue(text, "Printer", "Name");
    std::string strDriver = IniValue(text, "Printer", "Driver");
    std::string strPrinter, strPort;
    SplitPrinterName(strName, strPrinter, strPort);
    DebugTrace("PrintThread - PrintFile Name from JOBFILE <%s>", strData.c_str());
    DebugTrace("PrintThread - PrinterName with PortName from JOBFILE <%s>", strName.c_str());
    DebugTrace("PrintThread - Printer Name <%s>", strPrinter.c_str());
    DebugTrace("PrintThread - commandLine <<%s /pt %s \"%s\" \"%s\" \"%s\">>", viewer.c_str(), strData.c_str(),
               strPrinter.c_str(), strDriver.c_str(), strPort.c_str());
    // Passed as separate arguments with no shell between, so blanks in a name need no quoting and
    // an empty value keeps its place. The command line traced above is for the log only.
    std::vector<std::string> args = {viewer, "/pt", strData, strPrinter, strDriver, strPort};

    // StopPrintThread sets hStop before hStart, so a thread released by it finds the stop here and
    // leaves without printing; the control file stays.
    if (WaitForSingleObject(pBlock->hStart, INFINITE) != WAIT_OBJECT_0 ||
        WaitForSingleObject(pBlock->hStop, 0) == WAIT_OBJECT_0) {
        SetEvent(pBlock->hExit);
        pBlock->fRunning = false;
        return;
    }
    ResetEvent(pBlock->hIdle);
    // The pointers lead into the strings of args, so args has to outlive the spawn.
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn(&pid, viewer.c_str(), &fa, nullptr, v.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ReportError(__FILE_NAME__, __LINE__, "CreateProcess( commandLine )", ERROR_FILE_NOT_FOUND);
        SetEvent(pBlock->hIdle);
        SetEvent(pBlock->hExit);
        pBlock->fRunning = false;
        return;
    }
    DebugTrace("PrintThread ---> CreateProcess Completed with TRUE");
    // Reaped on a thread of its own: nobody waits for the print.
    try {
        // pid is copied, since this thread can outlive the print thread. Without the waitpid a
        // finished viewer would stay a zombie; an interrupted wait is repeated.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the viewer stays a zombie until the host ends.
    }
    // The viewer has the values as arguments, so the control file can go while the print still
    // runs.
    if (DeleteFile(strJobFile.c_str())) {
        DebugTrace("PrintThread Deleted the PRINT job");
    } else {
        DebugTrace("PrintThread Could not deleted the PRINT job");
        std::lock_guard<std::mutex> g(pBlock->m);
        pBlock->setPrinted.insert(strJobFile);
    }
    // Last step: from here on StartPrintThread may join this thread and start the next.
    pBlock->fRunning = false;
}
}  // namespace

// One print at a time: while the last thread still works on its file, the
// tick starts none (it would find the same file again).
void COrbHostApp::StartPrintThread(const char* szJobFile) {
    CHostPrintBlock& b = m_PrintBlock;
    if (!b.hStart) {
        b.hStart = CreateEvent(NULL, FALSE, TRUE, NULL);
        b.hIdle = CreateEvent(NULL, TRUE, TRUE, NULL);
        b.hStop = CreateEvent(NULL, FALSE, FALSE, NULL);
        b.hExit = CreateEvent(NULL, FALSE, FALSE, NULL);
        if (!b.hStart || !b.hIdle || !b.hStop || !b.hExit) {
            ReportError(__FILE_NAME__, __LINE__, "CreateEvent( NULL, ... )", GetLastError());
            // All four or none: the ones made are closed and set to NULL, so the next call finds
            // no hStart and tries again.
            for (HANDLE* ph : {&b.hStart, &b.hIdle, &b.hStop, &b.hExit}) {
                if (*ph) CloseHandle(*ph);
                *ph = NULL;
            }
            return;
        }
    }
    if (b.fRunning) return;
    // fRunning is false, so the old thread is at its end and the join is short. Assigning to a
    // thread that is still joinable would end the program.
    if (m_PrintThread.joinable()) m_PrintThread.join();
    b.strJobFile = szJobFile;
    // A stop left over from StopPrintThread would make the new thread leave without printing.
    ResetEvent(b.hStop);
    // Set before the thread exists: set afterwards, it could overwrite the thread's own false, and
    // no print would start again.
    b.fRunning = true;
    try {
        m_PrintThread = std::thread(PrintThread, &b, std::string(szJobFile));
    } catch (...) {
        b.fRunning = false;
        ReportError(__FILE_NAME__, __LINE__, "AfxBeginThread( PrintThread, ... )", ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    SetEvent(b.hStart);
}

// Lets a running print thread finish its file, where StopPrintThread asks it to leave first.
void COrbHostApp::JoinPrintThread() {
    if (m_PrintThread.joinable()) m_PrintThread.join();
}

void COrbHostApp::StopPrintThread() {
    if (!m_PrintThread.joinable()) return;
    // Stop goes first, because hStart releases the thread, which then looks at hStop. A thread
    // already past that check still starts its viewer before the join returns.
    SetEvent(m_PrintBlock.hStop);
    SetEvent(m_PrintBlock.hStart);
    m_PrintThread.join();
}

// Returns at most 65536 bytes, sixteen blocks of 4096; what follows is dropped. A file that can't
// be opened gives "", in which IniValue finds nothing.
std::string COrbHostApp::ReadFileText(const char* szPath) {
    std::string s;
    FILE* f = fopen(szPath, "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && s.size() < 65536) s.append(buf, n);
    fclose(f);
    return s;
}
