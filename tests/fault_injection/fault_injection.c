/*
 * Fault injection for tests, loaded with LD_PRELOAD.
 *
 * CINDERWICK_FAULTS holds comma-separated rules "call:N:errno" (fail the Nth
 * call of `call`, counting from 1) or "call:N+:errno" (fail the Nth call and
 * every later one). The failing call returns -1 with that errno and does
 * nothing; every other call goes to the C library. Example:
 *   CINDERWICK_FAULTS=rename:3:5,fsync:1:28
 *
 * Wrapped calls: open, openat, mkdir, mkdirat, rename, renameat, renameat2,
 * write, read, fsync, fdatasync, syncfs, unlink, unlinkat, rmdir, link,
 * linkat, flock, getentropy, lstat, stat, fstatat, pwrite, ftruncate,
 * connect, readdir (a chosen call returns NULL with the errno).
 *
 * One rule does not fail a call: "untyped:N:0" (or "untyped:N+:0") makes the
 * entry that the Nth readdir call hands out carry no type (DT_UNKNOWN), as on
 * file systems whose directory entries have none. The errno is ignored.
 *
 * "occupy:N:1" does not fail a call: just before the Nth renameat2 call, an
 * empty file is created at its target (when nothing is there), as if
 * another program had put one there at that moment.
 *
 * "swap-before-renameat2:N:1" and "swap-before-linkat:N:1" do not fail a
 * call: just before the Nth such call, the file at its first name gets the
 * name "<name>.aside" and a new file holding "swapped" takes its place, as
 * if another program had swapped the file at that moment.
 *
 * "raise-after-renameat2:N:SIG" does not fail a call: right after the Nth
 * renameat2 call has run, the process sends itself signal SIG, as if it
 * were killed (SIGKILL) or asked to stop (SIGTERM) at exactly that point.
 * "raise-after-change:N:SIG" does the same after the Nth call that changes
 * a name on disk (rename, renameat, renameat2, link, linkat, unlink or
 * unlinkat) has run,
 * whether it succeeded or not.
 * "raise-after-write:N:SIG" does the same after the Nth write to a
 * descriptor other than standard input, output and error, so that a
 * process can be stopped halfway through writing a file.
 *
 * CINDERWICK_FAULT_TRACE names a file to which every renameat2, renameat,
 * rename, fsync and unlink call appends one line ("fsync <path>", "renameat2
 * <from> <to>", ...; descriptors and names relative to them shown as paths), so a
 * test can check the order in which they ran.
 *
 * CINDERWICK_FS_RECORD names a file to which every file-system change that
 * succeeded is appended, one line each with tab-separated fields and
 * absolute paths, for the crash-state test to replay:
 *   create <path>                   a new regular file (open with O_CREAT)
 *   write <path> <offset> <hex>     bytes written to a regular file
 *   truncate <path> <length>        ftruncate, or open with O_TRUNC
 *   mkdir <path> | rmdir <path> | unlink <path>
 *   rename <from> <to> | link <from> <to>
 *   fsync <path>                    fsync or fdatasync of a file or folder
 *   syncfs <path>                   syncfs of the file system holding it
 *
 * pthread_create is wrapped too; a chosen call returns the errno as its
 * result, as that function reports failures.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks the C library for its extensions */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_RULES 16

struct rule {
    char call[32];
    long nth;
    int and_later;
    int error;
};

static struct rule rules[MAX_RULES];
static int rule_count = -1;
static atomic_long counters[MAX_RULES];

static void load_rules(void) {
    const char* text = getenv("CINDERWICK_FAULTS");
    rule_count = 0;
    if (text == NULL) return;
    char copy[1024];
    strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char* save = NULL;
    for (char* item = strtok_r(copy, ",", &save); item && rule_count < MAX_RULES; item = strtok_r(NULL, ",", &save)) {
        struct rule* r = &rules[rule_count];
        char nth[32];
        if (sscanf(item, "%31[^:]:%31[^:]:%d", r->call, nth, &r->error) != 3) continue;
        r->nth = strtol(nth, NULL, 10);
        r->and_later = strchr(nth, '+') != NULL;
        ++rule_count;
    }
}

/* Returns the errno to fail this call with, or 0 to let it through. */
static int should_fail(const char* call) {
    if (rule_count < 0) load_rules();
    int result = 0;
    for (int i = 0; i < rule_count; ++i) {
        if (strcmp(rules[i].call, call) != 0) continue;
        const long count = atomic_fetch_add(&counters[i], 1) + 1;
        if (count == rules[i].nth || (rules[i].and_later && count > rules[i].nth)) result = rules[i].error;
    }
    return result;
}

/* True when a rule for `call` chooses this call, whatever its errno. */
static int is_chosen(const char* call) {
    if (rule_count < 0) load_rules();
    int chosen = 0;
    for (int i = 0; i < rule_count; ++i) {
        if (strcmp(rules[i].call, call) != 0) continue;
        const long count = atomic_fetch_add(&counters[i], 1) + 1;
        if (count == rules[i].nth || (rules[i].and_later && count > rules[i].nth)) chosen = 1;
    }
    return chosen;
}

#define REAL(name) ((__typeof__(&(name)))dlsym(RTLD_NEXT, #name))

/* Appends "<call> <first> <second>" to the trace file, when one is named. */
static void trace(const char* call, const char* first, const char* second) {
    const char* path = getenv("CINDERWICK_FAULT_TRACE");
    if (path == NULL) return;
    char line[8192];
    const int length = snprintf(line, sizeof line, "%s %s%s%s\n", call, first, second ? " " : "", second ? second : "");
    if (length <= 0 || (size_t)length >= sizeof line) return;
    const int fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = REAL(write)(fd, line, (size_t)length);
    (void)ignored;
    close(fd);
}

/* The path `fd` has open, for the trace. */
static const char* descriptor_path(int fd, char* buffer, size_t size);

/* `name` relative to the folder `dir` has open, as one path, for the trace. */
static const char* path_at(int dir, const char* name, char* buffer, size_t size) {
    if (dir == AT_FDCWD || name[0] == '/') return name;
    char folder[4096];
    const int length = snprintf(buffer, size, "%s/%s", descriptor_path(dir, folder, sizeof folder), name);
    return length > 0 && (size_t)length < size ? buffer : name;
}

/* The path `fd` has open, for the trace. */
static const char* descriptor_path(int fd, char* buffer, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, buffer, size - 1);
    buffer[length > 0 ? length : 0] = '\0';
    return buffer;
}
/* `name` relative to `dir` (AT_FDCWD: the working folder) as an absolute
 * path, for the record. */
static const char* absolute_at(int dir, const char* name, char* buffer, size_t size) {
    if (name[0] == '/') return name;
    char folder[4096];
    const char* base = folder;
    if (dir == AT_FDCWD) {
        if (getcwd(folder, sizeof folder) == NULL) return name;
    } else {
        base = descriptor_path(dir, folder, sizeof folder);
    }
    const int length = snprintf(buffer, size, "%s/%s", base, name);
    return length > 0 && (size_t)length < size ? buffer : name;
}

/* Appends one line of tab-separated fields to the change record, when one
 * is named; `data` (may be NULL) is appended as hexadecimal digits. */
static void record(const char* kind, const char* first, const char* second, const void* data, size_t size) {
    const char* path = getenv("CINDERWICK_FS_RECORD");
    if (path == NULL) return;
    const size_t capacity = strlen(kind) + strlen(first) + (second ? strlen(second) : 0) + 2 * size + 8;
    char* line = malloc(capacity);
    if (line == NULL) return;
    size_t length =
        (size_t)snprintf(line, capacity, "%s\t%s%s%s", kind, first, second ? "\t" : "", second ? second : "");
    if (data != NULL) {
        static const char digits[] = "0123456789abcdef";
        line[length++] = '\t';
        for (size_t i = 0; i < size; ++i) {
            line[length++] = digits[((const unsigned char*)data)[i] >> 4];
            line[length++] = digits[((const unsigned char*)data)[i] & 15];
        }
    }
    line[length++] = '\n';
    const int fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t ignored = REAL(write)(fd, line, length);
        (void)ignored;
        close(fd);
    }
    free(line);
}

static int recording(void) { return getenv("CINDERWICK_FS_RECORD") != NULL; }

/* Records a change of the entry `name` in `dir`. */
static void record_at(const char* kind, int dir, const char* name) {
    char path[8192];
    record(kind, absolute_at(dir, name, path, sizeof path), NULL, NULL, 0);
}

static void record_move(const char* kind, int from_dir, const char* from, int to_dir, const char* to) {
    char from_path[8192];
    char to_path[8192];
    record(kind, absolute_at(from_dir, from, from_path, sizeof from_path),
           absolute_at(to_dir, to, to_path, sizeof to_path), NULL, 0);
}

/* Records what an open with `flags` did at `name`, which `existed` or not
 * before it; `fd` is its result. */
static void record_open(int dir, const char* name, int flags, int existed, int fd) {
    if (fd < 0 || !recording()) return;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (!existed && (flags & O_CREAT)) {
        record_at("create", dir, name);
    } else if (flags & O_TRUNC) {
        char path[8192];
        record("truncate", absolute_at(dir, name, path, sizeof path), "0", NULL, 0);
    }
}

static int exists_at(int dir, const char* name) {
    struct stat info;
    return REAL(fstatat)(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

/* Records the bytes written to the regular file `fd` at `offset` (-1: its
 * current offset before the write, or its end with O_APPEND). */
static off_t offset_before_write(int fd) {
    if (!recording() || fd <= 2) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) ? info.st_size : lseek(fd, 0, SEEK_CUR);
}

static void record_write(int fd, off_t offset, const void* buffer, ssize_t written) {
    if (offset < 0 || written <= 0) return;
    char path[4096];
    char at[32];
    snprintf(at, sizeof at, "%lld", (long long)offset);
    record("write", descriptor_path(fd, path, sizeof path), at, buffer, (size_t)written);
}

static void record_sync(const char* kind, int fd, int result) {
    if (result != 0 || !recording()) return;
    char path[4096];
    record(kind, descriptor_path(fd, path, sizeof path), NULL, NULL, 0);
}

#define FAIL_IF_CHOSEN(name)            \
    do {                                \
        int chosen = should_fail(name); \
        if (chosen != 0) {              \
            errno = chosen;             \
            return -1;                  \
        }                               \
    } while (0)

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    FAIL_IF_CHOSEN("open");
    const int existed = recording() && exists_at(AT_FDCWD, path);
    const int fd = REAL(open)(path, flags, mode);
    record_open(AT_FDCWD, path, flags, existed, fd);
    return fd;
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    FAIL_IF_CHOSEN("open");
    const int existed = recording() && exists_at(AT_FDCWD, path);
    const int fd = REAL(open64)(path, flags, mode);
    record_open(AT_FDCWD, path, flags, existed, fd);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    FAIL_IF_CHOSEN("openat");
    const int existed = recording() && exists_at(dir, path);
    const int fd = REAL(openat)(dir, path, flags, mode);
    record_open(dir, path, flags, existed, fd);
    return fd;
}

int mkdir(const char* path, mode_t mode) {
    FAIL_IF_CHOSEN("mkdir");
    const int result = REAL(mkdir)(path, mode);
    if (result == 0 && recording()) record_at("mkdir", AT_FDCWD, path);
    return result;
}

int mkdirat(int dir, const char* path, mode_t mode) {
    FAIL_IF_CHOSEN("mkdirat");
    const int result = REAL(mkdirat)(dir, path, mode);
    if (result == 0 && recording()) record_at("mkdir", dir, path);
    return result;
}

int rmdir(const char* path) {
    FAIL_IF_CHOSEN("rmdir");
    const int result = REAL(rmdir)(path);
    if (result == 0 && recording()) record_at("rmdir", AT_FDCWD, path);
    return result;
}

/* Raises the signal of every "raise-after-<call>" and "raise-after-change"
 * rule whose count the call just run reaches. */
static void raise_after(const char* call, int changes_a_name) {
    const int saved = errno;
    char name[48];
    snprintf(name, sizeof name, "raise-after-%s", call);
    for (int i = 0; i < rule_count; ++i) {
        if (strcmp(rules[i].call, name) != 0 && !(changes_a_name && strcmp(rules[i].call, "raise-after-change") == 0)) {
            continue;
        }
        if (atomic_fetch_add(&counters[i], 1) + 1 == rules[i].nth) raise(rules[i].error);
    }
    errno = saved;
}

int rename(const char* from, const char* to) {
    FAIL_IF_CHOSEN("rename");
    trace("rename", from, to);
    const int result = REAL(rename)(from, to);
    if (result == 0 && recording()) record_move("rename", AT_FDCWD, from, AT_FDCWD, to);
    raise_after("rename", 1);
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    FAIL_IF_CHOSEN("renameat");
    if (getenv("CINDERWICK_FAULT_TRACE") != NULL) {
        char from_path[8192];
        char to_path[8192];
        trace("renameat", path_at(from_dir, from, from_path, sizeof from_path),
              path_at(to_dir, to, to_path, sizeof to_path));
    }
    const int result = REAL(renameat)(from_dir, from, to_dir, to);
    if (result == 0 && recording()) record_move("rename", from_dir, from, to_dir, to);
    raise_after("renameat", 1);
    return result;
}

/* Puts an empty file at `to`, unless something is there already. */
static void occupy(int to_dir, const char* to) {
    const int fd = REAL(openat)(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

/* Moves the file at `from` aside and puts a new one in its place. */
static void swap(int from_dir, const char* from) {
    char aside[4096];
    if (snprintf(aside, sizeof aside, "%s.aside", from) >= (int)sizeof aside) return;
    if (REAL(renameat)(from_dir, from, from_dir, aside) != 0) return;
    const int fd = REAL(openat)(from_dir, from, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = REAL(write)(fd, "swapped", 7);
    (void)ignored;
    close(fd);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    if (should_fail("occupy") != 0) occupy(to_dir, to);
    if (should_fail("swap-before-renameat2") != 0) swap(from_dir, from);
    FAIL_IF_CHOSEN("renameat2");
    if (getenv("CINDERWICK_FAULT_TRACE") != NULL) {
        char from_path[8192];
        char to_path[8192];
        trace("renameat2", path_at(from_dir, from, from_path, sizeof from_path),
              path_at(to_dir, to, to_path, sizeof to_path));
    }
    const int result = REAL(renameat2)(from_dir, from, to_dir, to, flags);
    if (result == 0 && recording()) record_move("rename", from_dir, from, to_dir, to);
    raise_after("renameat2", 1);
    return result;
}

ssize_t write(int fd, const void* buffer, size_t size) {
    /* Standard output and error stay usable so that failures can be seen. */
    if (fd > 2) FAIL_IF_CHOSEN("write");
    const off_t offset = offset_before_write(fd);
    const ssize_t written = REAL(write)(fd, buffer, size);
    record_write(fd, offset, buffer, written);
    if (fd > 2) raise_after("write", 0);
    return written;
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    FAIL_IF_CHOSEN("pwrite");
    const ssize_t written = REAL(pwrite)(fd, buffer, size, offset);
    if (offset_before_write(fd) >= 0) record_write(fd, offset, buffer, written);
    return written;
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (fd > 2) FAIL_IF_CHOSEN("read");
    return REAL(read)(fd, buffer, size);
}

int fsync(int fd) {
    FAIL_IF_CHOSEN("fsync");
    if (getenv("CINDERWICK_FAULT_TRACE") != NULL) {
        char path[4096];
        trace("fsync", descriptor_path(fd, path, sizeof path), NULL);
    }
    const int result = REAL(fsync)(fd);
    record_sync("fsync", fd, result);
    return result;
}

int fdatasync(int fd) {
    FAIL_IF_CHOSEN("fdatasync");
    const int result = REAL(fdatasync)(fd);
    record_sync("fsync", fd, result);
    return result;
}

int syncfs(int fd) {
    FAIL_IF_CHOSEN("syncfs");
    const int result = REAL(syncfs)(fd);
    record_sync("syncfs", fd, result);
    return result;
}

int ftruncate(int fd, off_t length) {
    FAIL_IF_CHOSEN("ftruncate");
    const int result = REAL(ftruncate)(fd, length);
    if (result == 0 && recording()) {
        char path[4096];
        char size[32];
        snprintf(size, sizeof size, "%lld", (long long)length);
        record("truncate", descriptor_path(fd, path, sizeof path), size, NULL, 0);
    }
    return result;
}

int unlink(const char* path) {
    FAIL_IF_CHOSEN("unlink");
    trace("unlink", path, NULL);
    const int result = REAL(unlink)(path);
    if (result == 0 && recording()) record_at("unlink", AT_FDCWD, path);
    raise_after("unlink", 1);
    return result;
}

int unlinkat(int dir, const char* path, int flags) {
    FAIL_IF_CHOSEN("unlinkat");
    const int result = REAL(unlinkat)(dir, path, flags);
    if (result == 0 && recording()) record_at(flags & AT_REMOVEDIR ? "rmdir" : "unlink", dir, path);
    raise_after("unlinkat", 1);
    return result;
}

int link(const char* from, const char* to) {
    FAIL_IF_CHOSEN("link");
    const int result = REAL(link)(from, to);
    if (result == 0 && recording()) record_move("link", AT_FDCWD, from, AT_FDCWD, to);
    raise_after("link", 1);
    return result;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (should_fail("swap-before-linkat") != 0) swap(from_dir, from);
    FAIL_IF_CHOSEN("linkat");
    const int result = REAL(linkat)(from_dir, from, to_dir, to, flags);
    if (result == 0 && recording()) {
        if (from[0] == '\0' && (flags & AT_EMPTY_PATH)) {
            /* An open file without a name (O_TMPFILE) gets one. */
            char from_path[4096];
            char to_path[8192];
            record("link", descriptor_path(from_dir, from_path, sizeof from_path),
                   absolute_at(to_dir, to, to_path, sizeof to_path), NULL, 0);
        } else {
            record_move("link", from_dir, from, to_dir, to);
        }
    }
    raise_after("linkat", 1);
    return result;
}

int flock(int fd, int operation) {
    FAIL_IF_CHOSEN("flock");
    return REAL(flock)(fd, operation);
}

int getentropy(void* buffer, size_t size) {
    FAIL_IF_CHOSEN("getentropy");
    return REAL(getentropy)(buffer, size);
}

int lstat(const char* path, struct stat* info) {
    FAIL_IF_CHOSEN("lstat");
    return REAL(lstat)(path, info);
}

int fstatat(int dir, const char* path, struct stat* info, int flags) {
    FAIL_IF_CHOSEN("fstatat");
    return REAL(fstatat)(dir, path, info, flags);
}

int stat(const char* path, struct stat* info) {
    FAIL_IF_CHOSEN("stat");
    return REAL(stat)(path, info);
}

int connect(int socket, const struct sockaddr* address, socklen_t length) {
    FAIL_IF_CHOSEN("connect");
    return REAL(connect)(socket, address, length);
}

struct dirent* readdir(DIR* dir) {
    const int chosen = should_fail("readdir");
    if (chosen != 0) {
        errno = chosen;
        return NULL;
    }
    struct dirent* entry = REAL(readdir)(dir);
    if (entry != NULL && is_chosen("untyped")) entry->d_type = DT_UNKNOWN;
    return entry;
}

struct dirent64* readdir64(DIR* dir) {
    const int chosen = should_fail("readdir");
    if (chosen != 0) {
        errno = chosen;
        return NULL;
    }
    struct dirent64* entry = REAL(readdir64)(dir);
    if (entry != NULL && is_chosen("untyped")) entry->d_type = DT_UNKNOWN;
    return entry;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    const int chosen = should_fail("pthread_create");
    if (chosen != 0) return chosen;
    return REAL(pthread_create)(thread, attributes, start, argument);
}
