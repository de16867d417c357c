"""zip.py ARCHIVE FOLDER EPOCH: a zip of the folder's files, sorted, each
dated EPOCH and without the extra fields (access and change times) other
tools add, so that the same files give the same bytes."""
import os
import sys
import time
import zipfile

archive, folder, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip dates start in 1980
names = sorted(os.path.relpath(os.path.join(d, f), folder)
               for d, _, files in os.walk(folder) for f in files)
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    for name in names:
        info = zipfile.ZipInfo(name.replace(os.sep, "/"), stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = (0o100755 if os.access(os.path.join(folder, name), os.X_OK) else 0o100644) << 16
        with open(os.path.join(folder, name), "rb") as f:
            z.writestr(info, f.read())
