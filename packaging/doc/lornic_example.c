/* Lists the recording devices LornicLib sees, with each one's volume and
 * mute, through the C interface:
 *
 *   cc lornic_example.c -o lornic_example $(pkg-config --cflags --libs lornic)
 *   ./lornic_example
 *
 * Exit status 0 when every device was read, 1 when the library refused. */
#include <stdio.h>
#include <stdlib.h>

#include <Lornic_c.h>

static int Refused(const char* what) {
  fprintf(stderr, "lornic_example: %s: %s\n", what, LornicGetErrorText(LornicGetLastError()));
  return 1;
}

int main(void) {
  int count = 0, index, status = 0;
  /* Once on every thread that calls the library: COM on this thread. */
  LornicConstructor();
  if (LornicGetRecordingDeviceCount(&count) != 0) return Refused("the devices cannot be counted");
  printf("%d recording devices\n", count);
  for (index = 0; index < count; ++index) {
    int size = 0, mute = 0;
    char* name;
    STStereoLevel level;
    /* The name whole, however long: its size first. */
    if (LornicGetRecordingDeviceNameSize(index, &size) != 0 || !(name = malloc((size_t)size))) {
      status = Refused("a name");
      continue;
    }
    if (LornicGetRecordingDeviceName(index, name, size) != 0) {
      free(name);
      status = Refused("a name");
      continue;
    }
    /* Windows-1251 bytes: a terminal of another character set shows
     * letters beyond ASCII wrongly. */
    printf("%d: %s", index, name);
    free(name);
    if (LornicGetRecordingLevel(index, &level) == 0 && level.Size > 0) {
      printf(", volume %d", level.Left);
      if (level.Size == 8) printf(",%d", level.Right);
    }
    if (LornicGetMute(index, &mute) == 0) printf(", %s", mute ? "muted" : "not muted");
    printf("\n");
  }
  LornicDestructor();
  return status;
}
