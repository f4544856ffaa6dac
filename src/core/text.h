// Every text helper of src/core at once, for the files not yet moved to the
// header of the concern they use (the server and the disk readers, which
// are being reworked elsewhere). New code includes the header it needs:
//   core/errno_text.h      error numbers' descriptions, "<op> <path>: ..." texts
//   core/fields.h          fields, pieces and words of a line
//   core/utf8.h            UTF-8 sequences, cutting at a character
//   core/quote.h           the quoted rendering of any bytes
//   core/parse_number.h    number parsers and their compatibility texts
//   core/hex.h             hexadecimal digits
//   core/local_time.h      the console's local time stamp
//   core/secret_display.h  a value shown as "***" when it is the key
// Remove this file once nothing includes it.
#pragma once

#include "core/errno_text.h"
#include "core/fields.h"
#include "core/hex.h"
#include "core/local_time.h"
#include "core/parse_number.h"
#include "core/quote.h"
#include "core/secret_display.h"
#include "core/utf8.h"
