// The scanner's operator classes as functions, for callers outside the scanner; the class
// table itself lives in char_classes.h so that the hot loops test it inline.
#include "engine/char_classes.h"

bool IsOperatorStart(unsigned char c) { return IsOperatorStartByte(c); }
bool IsArgumentFollower(unsigned char c) { return IsArgumentFollowerByte(c); }
