/* What the compiler may call on its own in a program linked with no
 * run-time library (the callers built for Microsoft's ABI). */

void* memset(void* to, int value, __SIZE_TYPE__ size) {
  unsigned char* p = (unsigned char*)to;
  while (size--) *p++ = (unsigned char)value;
  return to;
}

void* memcpy(void* to, const void* from, __SIZE_TYPE__ size) {
  unsigned char* p = (unsigned char*)to;
  const unsigned char* q = (const unsigned char*)from;
  while (size--) *p++ = *q++;
  return to;
}
