// The frame of a packet: DATAPACKET with METADATA/FIELDS and ROWDATA, and its fields.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/row_set.h"

namespace platform::packet {

struct PacketFields {
    std::vector<du::FieldDef> defs;
    std::unordered_map<std::string_view, std::size_t> byAttr;
    std::vector<std::string_view> attrNames;
};

// The FIELD elements: names, types, and each row attribute's field.
PacketFields readFields(const pugi::xml_node& fieldsNode);

struct ParsedHead {
    pugi::xml_document doc;
    pugi::xml_node fieldsNode;
    pugi::xml_node rowData;
};

// Parses the packet and checks its frame: DATAPACKET with METADATA/FIELDS and ROWDATA.
void parsePacket(std::string_view packet, ParsedHead& head);

}  // namespace platform::packet
