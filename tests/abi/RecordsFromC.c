/* The records header compiled as C (C11, pedantic): a host or a module
   written in C includes it. Its layout checks run here too; the sizes are
   handed to the C++ tests to compare with their own. */
#include "qn_sdk2/QNRecords.h"

size_t qnRecordSizeInC(int record);

size_t qnRecordSizeInC(int record) {
  switch (record) {
    case 0: return sizeof(QNModuleProperties);
    case 1: return sizeof(QNModStruct);
    case 2: return sizeof(QNGuiStruct);
    case 3: return sizeof(QNPinProperties);
    case 4: return sizeof(QNTimedEvent);
    case 5: return sizeof(QNProcessInfo);
    default: return 0;
  }
}
