/*
 * Parses a packet into a document, checks its frame and turns the FIELD elements into definitions
 * and lookup tables. parsePacket runs first, because it sets the node that readFields takes; the
 * ParsedHead must then outlive the PacketFields, whose names are views into its document.
 */
#include "packet/frame.h"

#include <string>

#include "packet/data_packet.h"
#include "packet/field_types.h"

namespace platform::packet {

namespace {

[[noreturn]] void notAPacket(const std::string& why) {
    throw DataPacketError("Not a data packet: " + why);
}

}  // namespace

PacketFields readFields(const pugi::xml_node& fieldsNode) {
    PacketFields fields;
    for (const pugi::xml_node& node : fieldsNode.children("FIELD")) {
        const std::string_view attrname = node.attribute("attrname").value();
        const std::string_view fieldtype = node.attribute("fieldtype").value();
        // pugixml gives an empty string for an absent attribute, so a missing and an empty one are
        // refused alike.
        if (attrname.empty()) notAPacket("a FIELD has no attrname");
        if (fieldtype.empty()) notAPacket("FIELD " + std::string(attrname) + " has no fieldtype");
        const pugi::xml_attribute fieldname = node.attribute("fieldname");
        du::FieldDef def;
        def.name = fieldname ? fieldname.value() : std::string(attrname);
        def.type = readFieldType(fieldtype, node.attribute("SUBTYPE").value());
        // emplace keeps the first of two equal attrnames, while defs and attrNames get both, so
        // their indexes still agree.
        fields.byAttr.emplace(attrname, fields.defs.size());
        fields.attrNames.push_back(attrname);
        fields.defs.push_back(std::move(def));
    }
    return fields;
}

void parsePacket(std::string_view packet, ParsedHead& head) {
    // encoding_utf8 without validation: ANSI bytes pass as they are, references still decode.
    const pugi::xml_parse_result parsed = head.doc.load_buffer(
        packet.data(), packet.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        notAPacket(std::string(parsed.description()) + " at offset " +
                   std::to_string(parsed.offset));
    }
    const pugi::xml_node root = head.doc.document_element();
    if (std::string_view(root.name()) != "DATAPACKET") notAPacket("no DATAPACKET element");
    // The child of a null node is null, so a missing METADATA is caught by the check below too.
    head.fieldsNode = root.child("METADATA").child("FIELDS");
    if (!head.fieldsNode) notAPacket("no METADATA/FIELDS element");
    head.rowData = root.child("ROWDATA");
    if (!head.rowData) notAPacket("no ROWDATA element");
}

}  // namespace platform::packet
