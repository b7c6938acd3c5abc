/*
 * Finds where each kLayout control lies by following parent names up to the window and adding
 * their offsets. It also builds a control's screen-reader description from the labels it names.
 */
#include "PageLayout.h"

namespace velmora::steps {

int ParentIndex(int control) {
    const std::string_view parent = kLayout[control].parent;
    // ControlIndex is a linear search by name, so each level of nesting scans kLayout.
    return parent.empty() ? -1 : ControlIndex(parent);
}

int ClientLeft(int control) {
    const int parent = ParentIndex(control);
    // Example: Label1 at 16 on Group1 at 264 gives 280.
    return kLayout[control].left + (parent < 0 ? 0 : ClientLeft(parent));
}

int ClientTop(int control) {
    const int parent = ParentIndex(control);
    return kLayout[control].top + (parent < 0 ? 0 : ClientTop(parent));
}

std::string ControlText(int control) {
    const char* text = kLayout[control].text;
    // Label13 is the only entry with a null text, so it alone shows the credits.
    return text != nullptr ? text : CreditsText();
}

std::string CreditsText() {
    return std::string("Version ") + wizard::kVersionText +
           "\r\n\r\nFile Velmora codes files in place.\r\n" + wizard::kHomeText + "\r\n\r\n" +
           wizard::kArtworkCredit;
}

std::string SpokenText(std::string_view text) {
    std::string spoken;
    int breaks = 0;
    bool blank = false;
    for (const char c : text) {
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            ++breaks;
            continue;
        }
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (!spoken.empty()) {
            // Two or more line breaks between words give one newline; one break or any blanks give
            // one space; leading ones give nothing. So "a\r\n\r\nb  c" becomes "a\nb c".
            if (breaks >= 2) {
                spoken += '\n';
            } else if (breaks == 1 || blank) {
                spoken += ' ';
            }
        }
        breaks = 0;
        blank = false;
        spoken += c;
    }
    return spoken;
}

std::string AccessibleDescription(int control) {
    const ControlLayout& layout = kLayout[control];
    std::string description;
    const auto add = [&description](std::string_view part) {
        if (part.empty()) {
            return;
        }
        if (!description.empty()) {
            description += '\n';
        }
        description += part;
    };
    // Empty slots in describedBy are skipped, and add drops empty parts, so no blank line appears.
    for (const std::string_view label : layout.describedBy) {
        if (!label.empty()) {
            add(SpokenText(ControlText(ControlIndex(label))));
        }
    }
    if (layout.more != nullptr) {
        add(layout.more);
    }
    return description;
}

}  // namespace velmora::steps
