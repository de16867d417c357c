/*
 * Judges the module file by its PE import and export tables instead of calling into it. A file
 * that is not a PE image has the two table checks skipped, and one whose tables cannot be read
 * stops at the failed header check.
 */
#include <algorithm>
#include <cstring>

#include "GroupSupport.h"
#include "PeImage.h"

namespace qnval::imports_group {
namespace {

CheckList checks;

const Check kPEHeadersReadable{checks, "PE headers readable",
                               "the DLL's headers and tables read"};
const Check kImportsOnlyWindowsSystemDLLs{checks, "imports only Windows system DLLs",
                                          "no compiler runtime or other DLL a user may lack"};
const Check kExportTableNamesBothEntryPointsUndecorated{checks, "export table names both entry points undecorated",
                                                        "getModuleProperties and makeModule under their plain names"};

void run(Context& c) {
  const PeTables pe = readPeTables(c.options.file);
  if (!pe.isPe) {
    c.skip(kImportsOnlyWindowsSystemDLLs, "not a Windows DLL");
    c.skip(kExportTableNamesBothEntryPointsUndecorated, "not a Windows DLL");
    return;
  }
  // Past this point the lists are taken as complete; half-read tables could make a foreign DLL or
  // a missing export go unnoticed.
  if (!c.check(pe.error.empty(), kPEHeadersReadable, pe.error)) return;
  std::string all, foreign;
  for (const std::string& dll : pe.imports) {
    listAdd(all, dll);
    if (!isSystemDll(dll)) listAdd(foreign, dll);
  }
  // A pass lists every imported DLL, a failure just the foreign ones.
  c.check(foreign.empty(), kImportsOnlyWindowsSystemDLLs, foreign.empty() ? all : "also needs " + foreign);
  // Whole names are compared, so a decorated form such as _makeModule@16 does not count, and a
  // name listed twice fails as well.
  const bool plain = std::count(pe.exports.begin(), pe.exports.end(), "getModuleProperties") == 1 &&
                     std::count(pe.exports.begin(), pe.exports.end(), "makeModule") == 1;
  std::string names;
  for (const std::string& e : pe.exports) listAdd(names, e);
  c.check(plain, kExportTableNamesBothEntryPointsUndecorated, names);
}

const Group kGroup{110, "imports", "the Windows DLL's import and export tables", checks, run};

}  // namespace

}  // namespace qnval::imports_group
