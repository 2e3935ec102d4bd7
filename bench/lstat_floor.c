/* The floor of a refresh that proves every known folder unchanged: one
 * lstat per folder and nothing else.
 *
 *   lstat_floor THREADS LIST
 *
 * LIST holds one folder path a line. With THREADS 1 the folders are taken
 * one after another (the sequential floor); otherwise THREADS threads take
 * equal runs of the list with no coordination but the final join (the
 * parallel floor). Prints how many were folders. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

struct run {
    char** paths;
    size_t count;
    size_t folders;
};

static void* take(void* argument) {
    struct run* run = argument;
    struct stat info;
    for (size_t i = 0; i < run->count; ++i) {
        if (lstat(run->paths[i], &info) == 0 && S_ISDIR(info.st_mode)) ++run->folders;
    }
    return NULL;
}

static char* read_whole(const char* path, size_t* length) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    size_t room = 1 << 20, used = 0;
    char* text = malloc(room + 1);
    for (size_t got; text != NULL && (got = fread(text + used, 1, room - used, file)) > 0;) {
        used += got;
        if (used == room) text = realloc(text, (room *= 2) + 1);
    }
    fclose(file);
    if (text == NULL) return NULL;
    text[used] = '\0';
    *length = used;
    return text;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: lstat_floor THREADS LIST\n");
        return 2;
    }
    const long threads = strtol(argv[1], NULL, 10);
    size_t length = 0;
    char* text = read_whole(argv[2], &length);
    if (text == NULL || threads < 1 || threads > 1024) return 2;
    size_t count = 0, room = 1024;
    char** paths = malloc(room * sizeof *paths);
    for (char* line = text; line < text + length;) {
        char* end = memchr(line, '\n', (size_t)(text + length - line));
        if (end == NULL) end = text + length;
        *end = '\0';
        if (count == room) paths = realloc(paths, (room *= 2) * sizeof *paths);
        paths[count++] = line;
        line = end + 1;
    }
    struct run runs[1024];
    pthread_t ids[1024];
    const size_t share = (count + (size_t)threads - 1) / (size_t)threads;
    for (long t = 0; t < threads; ++t) {
        const size_t start = (size_t)t * share < count ? (size_t)t * share : count;
        const size_t end = start + share < count ? start + share : count;
        runs[t] = (struct run){paths + start, end - start, 0};
        if (t > 0 && pthread_create(&ids[t], NULL, take, &runs[t]) != 0) return 1;
    }
    take(&runs[0]);
    size_t folders = runs[0].folders;
    for (long t = 1; t < threads; ++t) {
        pthread_join(ids[t], NULL);
        folders += runs[t].folders;
    }
    printf("%zu\n", folders);
    return 0;
}
