/* Reads one native-messaging frame and answers a fixed 242-byte frame: the
 * least any host must do, as a yardstick for start-up cost. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char reply[] =
    "{\"build\":\"159\",\"data\":{\"capabilities\":[\"approved_roots\",\"atomic_rename\",\"metadata_write\","
    "\"allowlisted_artwork\",\"native_confirmation\",\"streaming_progress\",\"media_libraries\","
    "\"persistent_library_index\"]},\"ok\":true,\"protocol\":1,\"version\":\"0.2.1\"}";

/* A pipe may deliver fewer bytes than asked for, hence the loop. End of input and a read error
   both return -1; a size of 0 succeeds without reading. */
static int read_exact(char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(0, buffer + done, size - done);
        if (got <= 0) return -1;
        done += (size_t)got;
    }
    return 0;
}

int main(void) {
    unsigned char prefix[4];
    if (read_exact((char*)prefix, 4) != 0) return 0;
    /* The length is little-endian: bytes 5, 1, 0, 0 give 5 + 256 = 261. The cast keeps a high last
       byte from being shifted into the sign bit of an int. */
    uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | (uint32_t)prefix[3] << 24;
    /* An empty body still gets one byte, so NULL can only mean that allocation failed. */
    char* body = calloc(length ? length : 1, 1);
    if (body == NULL || read_exact(body, length) != 0) return 0;
    uint32_t reply_length = sizeof reply - 1;
    char frame[4 + sizeof reply];
    memcpy(frame, &reply_length, 4);
    memcpy(frame + 4, reply, reply_length);
    if (write(1, frame, 4 + reply_length) < 0) return 0;
    free(body);
    return 0;
}
