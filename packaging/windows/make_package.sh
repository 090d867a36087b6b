#!/usr/bin/env bash
# Gathers the Windows program into a folder that runs by itself, and zips that folder:
#   make_package.sh PROGRAM.exe KIT OUTPUT_FOLDER VERSION
# Beside the program go the assets folder, the Qt plugins for the Windows platform and style,
# and every DLL of the kit that they load, found by following their import tables (system
# DLLs are not in the kit and stay out).
set -euo pipefail
program=$1
kit=$2
out=$3
version=$4
name=$(basename "$program" .exe)
folder=$out/$name
objdump=x86_64-w64-mingw32-objdump

rm -rf "$folder"
mkdir -p "$folder/platforms" "$folder/styles"
cp "$program" "$folder/"
cp -r "$(dirname "$program")/assets" "$folder/"
cp "$kit/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$kit/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"

queue=("$folder/$name.exe" "$folder/platforms/qwindows.dll" "$folder/styles/qwindowsvistastyle.dll")
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    found=$(find "$kit/bin" -maxdepth 1 -iname "$dll" | head -n 1)
    if [ -n "$found" ] && [ ! -e "$folder/$(basename "$found")" ]; then
      cp "$found" "$folder/"
      queue+=("$folder/$(basename "$found")")
    fi
  done
done

archive="$out/$name-$version-win64.zip"
rm -f "$archive"
(cd "$out" && cmake -E tar cf "$archive" --format=zip "$name")
echo "Packaged $folder and $archive"
