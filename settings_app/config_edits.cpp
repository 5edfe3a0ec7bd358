// The byte-keeping editor's edits: values set, [exclude]'s lines, sections removed.
#include "config_document.h"

namespace FrostvaneSettings {

namespace {

// A value the reader would take a pair of quotes off gets one more pair, so it reads back
// as written.
std::wstring Quoted(std::wstring_view value) {
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        return L'"' + std::wstring(value) + L'"';
    }
    return std::wstring(value);
}

// A value as the DLL's reader gives it.
std::wstring Unquoted(const std::wstring& value) {
    return std::wstring(Frostvane::IniValueText(value));
}

}  // namespace

bool ConfigDocument::KeyLine(std::wstring_view key, std::wstring_view value,
                             std::wstring& units) const {
    return Encode(std::wstring(key) + L"=" + Quoted(value), units);
}

void ConfigDocument::InsertLine(size_t at, const std::wstring& units) {
    std::wstring line = units + lineEnd_;
    // A last line without its end gets one before the new line follows it.
    if (at == file_.units.size() && at > 0 && !IsLineEnd(file_.units[at - 1])) {
        line = lineEnd_ + line;
    }
    file_.units.insert(at, line);
}

void ConfigDocument::AppendSection(std::wstring_view section,
                                   const std::vector<std::wstring>& keyLines) {
    std::wstring header;
    Encode(L"[" + std::wstring(section) + L"]", header);  // section names are ASCII
    if (!file_.units.empty()) {
        InsertLine(file_.units.size(), L"");  // a blank line apart from what is there
    }
    InsertLine(file_.units.size(), header);
    for (const std::wstring& line : keyLines) {
        InsertLine(file_.units.size(), line);
    }
}

bool ConfigDocument::SetValue(std::wstring_view section, std::wstring_view key,
                              std::wstring_view value) {
    std::wstring keyLine;
    std::wstring valueUnits;
    if (!KeyLine(key, value, keyLine) || !Encode(Quoted(value), valueUnits)) {
        return false;
    }
    const std::vector<Line> lines = Lines();
    const size_t header = Header(lines, section);
    if (header == std::wstring::npos) {
        AppendSection(section, {keyLine});
        return true;
    }
    size_t after = header;  // the line the new key follows
    for (size_t i = header + 1; i < lines.size() && !lines[i].header; ++i) {
        const Line& line = lines[i];
        if (!IsRealKey(line)) {
            continue;
        }
        if (NameIs(line, key)) {
            if (line.hasValue) {
                file_.units.replace(line.valueStart, line.contentEnd - line.valueStart, valueUnits);
            } else {
                // A name without "=" reads as an empty value: it becomes the key's line.
                file_.units.replace(line.contentStart, line.contentEnd - line.contentStart,
                                    keyLine);
            }
            return true;
        }
        after = i;
    }
    InsertLine(lines[after].next, keyLine);
    return true;
}

std::vector<ConfigEntry> ConfigDocument::Entries(std::wstring_view section) const {
    std::vector<ConfigEntry> entries;
    const std::vector<Line> lines = Lines();
    const size_t header = Header(lines, section);
    if (header == std::wstring::npos) {
        return entries;
    }
    for (size_t i = header + 1; i < lines.size() && !lines[i].header; ++i) {
        const Line& line = lines[i];
        if (!IsRealKey(line) || !line.hasValue) {
            continue;
        }
        entries.push_back({std::wstring(Frostvane::IniNameText(Text(line.nameStart, line.nameEnd))),
                           Unquoted(Text(line.valueStart, line.contentEnd))});
    }
    return entries;
}

bool ConfigDocument::SetEntries(std::wstring_view section,
                                const std::vector<ConfigEntry>& entries) {
    std::vector<std::wstring> newLines(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!KeyLine(entries[i].name, entries[i].value, newLines[i])) {
            return false;
        }
    }
    const std::vector<Line> lines = Lines();
    const size_t header = Header(lines, section);
    if (header == std::wstring::npos) {
        if (!entries.empty()) {
            AppendSection(section, newLines);
        }
        return true;
    }
    // Pair each key line with the first unused entry of its name; edits run from the end so
    // that earlier positions stay valid.
    std::vector<bool> used(entries.size(), false);
    struct Edit {
        size_t line;
        long entry;  // -1: the line goes
    };
    std::vector<Edit> edits;
    size_t lastKept = header;
    for (size_t i = header + 1; i < lines.size() && !lines[i].header; ++i) {
        if (!IsRealKey(lines[i])) {
            continue;
        }
        long match = -1;
        for (size_t e = 0; e < entries.size() && match < 0; ++e) {
            if (!used[e] && NameIs(lines[i], entries[e].name)) {
                match = static_cast<long>(e);
            }
        }
        if (match >= 0) {
            used[match] = true;
            lastKept = i;
        }
        edits.push_back({i, match});
    }
    std::wstring added;
    for (size_t e = 0; e < entries.size(); ++e) {
        if (!used[e]) {
            added += newLines[e] + lineEnd_;
        }
    }
    // The new lines go after the last kept key (or the header), before any line removed.
    const Line& anchor = lines[lastKept];
    if (!added.empty()) {
        if (anchor.next == file_.units.size() && anchor.next > 0 &&
            !IsLineEnd(file_.units[anchor.next - 1])) {
            added = lineEnd_ + added;
        }
    }
    bool inserted = added.empty();
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        const Line& line = lines[edit->line];
        if (!inserted && edit->line <= lastKept) {
            file_.units.insert(anchor.next, added);
            inserted = true;
        }
        if (edit->entry < 0) {
            file_.units.erase(line.start, line.next - line.start);
            continue;
        }
        const ConfigEntry& entry = entries[edit->entry];
        if (!line.hasValue) {
            file_.units.replace(line.contentStart, line.contentEnd - line.contentStart,
                                newLines[edit->entry]);
        } else if (Unquoted(Text(line.valueStart, line.contentEnd)) != entry.value) {
            std::wstring value;
            Encode(Quoted(entry.value), value);  // encodable: its whole line was
            file_.units.replace(line.valueStart, line.contentEnd - line.valueStart, value);
        }
    }
    if (!inserted) {
        file_.units.insert(anchor.next, added);
    }
    return true;
}

void ConfigDocument::RemoveSection(std::wstring_view section) {
    const std::vector<Line> lines = Lines();
    bool inside = false;
    std::vector<bool> remove(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].header) {
            inside = NameIs(lines[i], section);
            remove[i] = inside;
        } else if (inside && IsRealKey(lines[i])) {
            remove[i] = true;
        }
    }
    // From the end, so that earlier positions stay valid.
    for (size_t i = lines.size(); i-- > 0;) {
        if (remove[i]) {
            file_.units.erase(lines[i].start, lines[i].next - lines[i].start);
        }
    }
}

}  // namespace FrostvaneSettings

namespace FrostvaneSettings {

void ConfigDocument::RemoveKey(std::wstring_view section, std::wstring_view key) {
    const std::vector<Line> lines = Lines();
    const size_t header = Header(lines, section);
    if (header == std::wstring::npos) {
        return;
    }
    size_t end = header + 1;
    while (end < lines.size() && !lines[end].header) {
        ++end;
    }
    // Every line of the name, from the last: a later one would otherwise come into force.
    for (size_t i = end; i-- > header + 1;) {
        if (IsRealKey(lines[i]) && NameIs(lines[i], key)) {
            file_.units.erase(lines[i].start, lines[i].next - lines[i].start);
        }
    }
}

}  // namespace FrostvaneSettings
