// Request and reply trees from XML (libxml2) or JSON (RFC 7951 form with
// RFC 7952 "@" metadata for edit operations).
#include <ctype.h>
#include <string.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "yfw_dispatch.h"

namespace yfw {

namespace {

// Turns request or reply text into a yfw tree. One entry point looks at the first non-blank byte
// and picks the XML or the JSON reader; another reads a JSON value into a node the caller already
// has. XML is parsed whole by libxml2 and then copied node by node, while JSON goes through a
// recursive-descent reader whose methods share one cursor and one error text. Both readers limit
// input size and nesting depth. A function that returns a tree hands it to the caller, or frees
// what it built and returns null with the reason in err.
bool op_of(const std::string &text, uint32_t *op)
{
    // A name's position is the code stored in the node: merge is 0, delete is 3. The store
    // compares that code with the YFW_MAP_OP constants, so the order here has to match them.
    static const char *names[] = {"merge", "replace", "create", "delete", "remove"};
    for (uint32_t i = 0; i < 5; i++)
        if (text == names[i]) {
            *op = i;
            return true;
        }
    return false;
}

// ---- XML ----

bool xml_node(xmlNode *e, ondel_yfw_datatree *n, int depth, std::string *err)
{
    // The root counts as level 1. A node that is too deep is already attached to its parent when
    // it is refused, so the caller has to free the whole tree.
    if (depth > kMaxDepth) {
        *err = "tree deeper than 64 levels";
        return false;
    }
    for (xmlAttr *a = e->properties; a; a = a->next) {
        // libxml2 keeps the prefix apart from the name, so "nc:operation" and "operation" both
        // match.
        if (!a->name || strcmp((const char *)a->name, "operation") != 0)
            continue;
        xmlChar *v = xmlNodeGetContent((xmlNode *)a);
        uint32_t op;
        bool ok = v && op_of((const char *)v, &op);
        // Copied before the buffer is freed because the error message below still needs the text.
        std::string text = v ? (const char *)v : "";
        xmlFree(v);
        if (!ok) {
            *err = "unknown edit operation \"" + text + "\" on " + (const char *)e->name;
            return false;
        }
        yfw_tree_set_op(n, op);
    }
    bool elements = false;
    // One child element is enough to make this a container. Text beside child elements, such as
    // indentation, is then ignored.
    for (xmlNode *c = e->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            elements = true;
    if (!elements) {
        xmlChar *v = xmlNodeGetContent(e);
        // An empty element such as <a/> leaves the value unset instead of storing an empty text.
        if (v && *v)
            yfw_tree_set_value(n, (const char *)v);
        xmlFree(v);
        return true;
    }
    for (xmlNode *c = e->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        // libxml2 has already resolved an inherited default namespace into c->ns, so the parent
        // need not be consulted.
        const char *ns = c->ns && c->ns->href ? (const char *)c->ns->href : nullptr;
        // Siblings share one growable array, so this pointer is used up by the recursion before
        // the next sibling is added.
        ondel_yfw_datatree *child = yfw_tree_add_child(n, (const char *)c->name, nullptr, ns);
        if (!xml_node(c, child, depth + 1, err))
            return false;
    }
    return true;
}

// ---- JSON ----

struct Json {
    // The cursor and the end of the input. The text need not end in NUL, so each read of *p is
    // preceded by a check against end.
    const char *p, *end;
    const ModuleTable &modules;
    std::string *err;

    bool fail(const std::string &m)
    {
        // The first failure is the most exact one, so outer callers such as "member expected" do
        // not replace it. This relies on err being empty when parsing starts.
        if (err->empty())
            *err = m;
        return false;
    }
    void ws()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            p++;
    }
    bool lit(char c)
    {
        // Leading blanks are consumed even when the character does not match; the character itself
        // is consumed on a match alone.
        ws();
        if (p < end && *p == c) {
            p++;
            return true;
        }
        return false;
    }
    static void utf8(std::string *s, uint32_t cp)
    {
        if (cp < 0x80) {
            s->push_back((char)cp);
        } else if (cp < 0x800) {
            s->push_back((char)(0xc0 | (cp >> 6)));
            s->push_back((char)(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            // U+20AC, for example, becomes e2 82 ac: the top 4 bits, then two groups of 6.
            s->push_back((char)(0xe0 | (cp >> 12)));
            s->push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
            s->push_back((char)(0x80 | (cp & 0x3f)));
        } else {
            s->push_back((char)(0xf0 | (cp >> 18)));
            s->push_back((char)(0x80 | ((cp >> 12) & 0x3f)));
            s->push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
            s->push_back((char)(0x80 | (cp & 0x3f)));
        }
    }
    bool hex4(uint32_t *v)
    {
        if (end - p < 4)
            return fail("short \\u escape");
        *v = 0;
        for (int i = 0; i < 4; i++) {
            char c = *p++;
            *v <<= 4;
            if (c >= '0' && c <= '9')
                *v |= (uint32_t)(c - '0');
            else if (c >= 'a' && c <= 'f')
                *v |= (uint32_t)(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                *v |= (uint32_t)(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }
    bool str(std::string *s)
    {
        // Characters are appended to *s, so callers pass an empty string.
        if (!lit('"'))
            return fail("string expected");
        while (p < end && *p != '"') {
            char c = *p++;
            // The cast keeps UTF-8 bytes from 0x80 up from looking negative, and so like control
            // characters, where char is signed.
            if ((unsigned char)c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                s->push_back(c);
                continue;
            }
            // A backslash as the last byte leaves the loop and is reported below as an
            // unterminated string.
            if (p >= end)
                break;
            char e = *p++;
            switch (e) {
            case '"': case '\\': case '/': s->push_back(e); break;
            case 'b': s->push_back('\b'); break;
            case 'f': s->push_back('\f'); break;
            case 'n': s->push_back('\n'); break;
            case 'r': s->push_back('\r'); break;
            case 't': s->push_back('\t'); break;
            case 'u': {
                uint32_t cp;
                if (!hex4(&cp))
                    return false;
                if (cp >= 0xd800 && cp < 0xdc00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                    p += 2;
                    uint32_t lo;
                    if (!hex4(&lo))
                        return false;
                    if (lo < 0xdc00 || lo > 0xdfff)
                        return fail("bad surrogate pair");
                    // Each half carries 10 bits: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
                    // 0x1f600.
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                } else if (cp >= 0xd800 && cp <= 0xdfff) {
                    return fail("lone surrogate");
                }
                // Values go into the tree as C strings, so a NUL would cut the text short.
                if (cp == 0)
                    return fail("NUL in a string");
                utf8(s, cp);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
        if (p >= end)
            return fail("unterminated string");
        p++;
        return true;
    }
    // A scalar: string, number, true, false; null gives no value.
    bool scalar(std::string *v, bool *has)
    {
        ws();
        *has = true;
        if (p < end && *p == '"')
            return str(v);
        const char *s = p;
        while (p < end && (isalnum((unsigned char)*p) || *p == '-' || *p == '+' || *p == '.'))
            p++;
        // A number stays as its text, so 1.50 is not rounded or reformatted. A '{' or '[' gives an
        // empty token here, which is how an array inside an array is refused.
        std::string t(s, p);
        if (t.empty())
            return fail("value expected");
        if (t == "null") {
            *has = false;
            return true;
        }
        if (t != "true" && t != "false" && !(isdigit((unsigned char)t[0]) || t[0] == '-'))
            return fail("bad value \"" + t + "\"");
        *v = t;
        return true;
    }
    bool ns_of(const std::string &name, const char *parent_ns, std::string *tag, std::string *ns)
    {
        size_t colon = name.find(':');
        // A name without a prefix takes its parent's namespace. The holder above the top member
        // has none to give, so that member must name its module.
        if (colon == std::string::npos) {
            *tag = name;
            *ns = parent_ns ? parent_ns : "";
            if (!parent_ns)
                return fail("top member \"" + name + "\" names no module");
            return true;
        }
        std::string module = name.substr(0, colon);
        *tag = name.substr(colon + 1);
        // The table is asked first; a module it does not list is still accepted when its name
        // starts with the native prefix, which rfind at position 0 tests.
        auto it = modules.find(module);
        if (it != modules.end())
            *ns = it->second;
        else if (module.rfind("Zorvane-", 0) == 0)
            *ns = yfw_map_native_ns(module.c_str());
        else
            return fail("unknown module \"" + module + "\"");
        return true;
    }
    // "@" metadata: an object whose "operation" member (any prefix) is the edit operation.
    bool meta(ondel_yfw_datatree *n)
    {
        if (!lit('{'))
            return fail("metadata object expected");
        if (lit('}'))
            return true;
        do {
            std::string k, v;
            bool has;
            // Each metadata value has to be a scalar, including those of members that are
            // otherwise ignored.
            if (!str(&k) || !lit(':') || !scalar(&v, &has))
                return false;
            size_t colon = k.find(':');
            std::string local = colon == std::string::npos ? k : k.substr(colon + 1);
            if (local == "operation") {
                uint32_t op;
                if (!has || !op_of(v, &op))
                    return fail("unknown edit operation \"" + v + "\"");
                // With no node the object is still parsed and its operation checked, which lets
                // skip_meta step over it. If "operation" is repeated, the last one stays.
                if (n)
                    yfw_tree_set_op(n, op);
            }
        } while (lit(','));
        return lit('}') || fail("'}' expected");
    }
    // One scalar value as a leaf named tag under parent.
    bool scalar_child(ondel_yfw_datatree *parent, const std::string &tag, const std::string &ns)
    {
        std::string v;
        bool has;
        if (!scalar(&v, &has))
            return false;
        // A null still makes a node, but one without a value: "x": [null] gives one child x with
        // no text.
        yfw_tree_add_child(parent, tag.c_str(), has ? v.c_str() : nullptr, ns.c_str());
        return true;
    }
    // Members of an object into parent; for the top level, parent is the
    // holder whose first child becomes the tree.
    bool members(ondel_yfw_datatree *parent, int depth)
    {
        // The caller has already consumed the '{'. Depth is checked once per object, starting at
        // 1.
        if (depth > kMaxDepth)
            return fail("tree deeper than 64 levels");
        if (lit('}'))
            return true;
        std::vector<std::pair<std::string, const char *>> pending_meta;
        do {
            std::string name;
            if (!str(&name) || !lit(':'))
                return fail("member expected");
            if (name == "@") {
                if (!meta(parent->tag ? parent : nullptr))
                    return false;
                // In this do-while, continue goes to the comma test, so the separator is still
                // consumed.
                continue;
            }
            if (name[0] == '@') {
                // Metadata of a sibling leaf: applied to its last node of that tag.
                const char *save = p;
                if (!skip_meta())
                    return false;
                pending_meta.emplace_back(name.substr(1), save);
                continue;
            }
            std::string tag, ns;
            if (!ns_of(name, parent->tag ? parent->ns : nullptr, &tag, &ns))
                return false;
            ws();
            if (p < end && *p == '{') {
                p++;
                ondel_yfw_datatree *c = yfw_tree_add_child(parent, tag.c_str(), nullptr, ns.c_str());
                if (!members(c, depth + 1))
                    return false;
            } else if (p < end && *p == '[') {
                p++;
                // An empty array adds no node at all.
                if (lit(']'))
                    continue;
                // Each array element becomes its own child with the same tag, so lists and
                // leaf-lists are runs of equal siblings.
                do {
                    ws();
                    if (p < end && *p == '{') {
                        p++;
                        ondel_yfw_datatree *c = yfw_tree_add_child(parent, tag.c_str(), nullptr, ns.c_str());
                        if (!members(c, depth + 1))
                            return false;
                    } else {
                        if (!scalar_child(parent, tag, ns))
                            return false;
                    }
                } while (lit(','));
                if (!lit(']'))
                    return fail("']' expected");
            } else {
                if (!scalar_child(parent, tag, ns))
                    return false;
            }
        } while (lit(','));
        if (!lit('}'))
            return fail("'}' expected");
        for (auto &pm : pending_meta) {
            ondel_yfw_datatree *target = nullptr;
            if ((parent->flags & YFW_NODE_CHILDREN) && parent->children)
                for (uint32_t i = 0; i < parent->child_count; i++) {
                    const char *t = parent->children[i].tag;
                    std::string local = pm.first.substr(pm.first.find(':') == std::string::npos ? 0
                                                                                              : pm.first.find(':') + 1);
                    // No break here, so the last match wins. With no match the target stays null
                    // and the metadata is parsed without effect.
                    if (t && local == t)
                        target = &parent->children[i];
                }
            // The cursor goes back to the saved metadata and must then return to just past this
            // object's '}', where the caller reads on.
            const char *save = p;
            p = pm.second;
            bool ok = meta(target);
            p = save;
            if (!ok)
                return false;
        }
        return true;
    }
    bool skip_meta() { return meta(nullptr); }
};

}  // namespace

ondel_yfw_datatree *parse_xml(const char *data, size_t len, std::string *err)
{
    // Checked before the length is narrowed to the int that libxml2 takes.
    if (len > kMaxInput || len > (size_t)INT32_MAX) {
        *err = "input larger than 4 MiB";
        return nullptr;
    }
    // No network, no entity expansion, no DTD loading.
    xmlDoc *doc = xmlReadMemory(data, (int)len, "request.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        const xmlError *e = xmlGetLastError();
        *err = std::string("XML: ") + (e && e->message ? e->message : "not well-formed");
        // libxml2 ends its messages with a newline.
        while (!err->empty() && err->back() == '\n')
            err->pop_back();
        return nullptr;
    }
    xmlNode *root = xmlDocGetRootElement(doc);
    if (!root) {
        xmlFreeDoc(doc);
        *err = "XML: no element";
        return nullptr;
    }
    const char *ns = root->ns && root->ns->href ? (const char *)root->ns->href : nullptr;
    ondel_yfw_datatree *top = yfw_tree_new((const char *)root->name, nullptr, ns);
    bool ok = xml_node(root, top, 1, err);
    xmlFreeDoc(doc);
    if (!ok) {
        yfw_tree_free(top);
        return nullptr;
    }
    return top;
}

ondel_yfw_datatree *parse_json(const char *data, size_t len, const ModuleTable &modules, std::string *err)
{
    if (len > kMaxInput) {
        *err = "input larger than 4 MiB";
        return nullptr;
    }
    Json j{data, data + len, modules, err};
    // A node without a tag stands above the top member, so members() can treat the top object like
    // any other; the missing tag is how it recognises this level.
    ondel_yfw_datatree *holder = yfw_tree_new(nullptr, nullptr, nullptr);
    bool ok = j.lit('{') && j.members(holder, 1);
    if (ok) {
        j.ws();
        if (j.p != j.end)
            ok = j.fail("bytes after the top object");
    }
    // Counts nodes, not names: {} fails with none, and a top member whose array has two entries
    // fails with two.
    if (ok && (!(holder->flags & YFW_NODE_CHILDREN) || holder->child_count != 1))
        ok = j.fail("the top object must hold exactly one member");
    if (!ok) {
        if (err->empty())
            *err = "JSON: not well-formed";
        else
            *err = "JSON: " + *err;
        yfw_tree_free(holder);
        return nullptr;
    }
    // Hand the one child over as the tree's top node.
    ondel_yfw_datatree *top = yfw_tree_new(nullptr, nullptr, nullptr);
    // The child is a slot in the holder's array and cannot be kept once the holder is freed, so
    // its contents move to a node of their own.
    ondel_yfw_datatree *c = &holder->children[0];
    std::swap(top->tag, c->tag);
    std::swap(top->value, c->value);
    std::swap(top->ns, c->ns);
    top->op = c->op;
    top->flags = c->flags;
    top->children = c->children;
    top->child_count = c->child_count;
    top->child_cap = c->child_cap;
    // The children still point to the old slot as their parent. Deeper nodes need no change
    // because the array itself did not move.
    for (uint32_t i = 0; i < top->child_count; i++)
        top->children[i].parent = top;
    // Emptied so that freeing the holder does not free the children that top now owns.
    c->children = nullptr;
    c->child_count = 0;
    c->child_cap = 0;
    c->flags = 0;
    yfw_tree_free(holder);
    return top;
}

bool parse_json_into(const char *data, size_t len, const ModuleTable &modules, ondel_yfw_datatree *node,
                     std::string *err)
{
    if (len > kMaxInput) {
        *err = "input larger than 4 MiB";
        return false;
    }
    Json j{data, data + len, modules, err};
    j.ws();
    bool ok;
    if (j.p < j.end && *j.p == '{') {
        j.p++;
        // Names without a prefix inherit the namespace of the given node. After a failure the node
        // may keep the children read so far; it remains the caller's.
        ok = j.members(node, 1);
    } else if (j.p < j.end && *j.p == '[') {
        ok = j.fail("a list or leaf-list value names no entry");
    } else {
        std::string v;
        bool has = false;
        ok = j.scalar(&v, &has);
        // A null succeeds and leaves the node as it was.
        if (ok && has)
            yfw_tree_set_value(node, v.c_str());
    }
    if (ok) {
        j.ws();
        if (j.p != j.end)
            ok = j.fail("bytes after the value");
    }
    if (!ok)
        *err = "JSON: " + (err->empty() ? std::string("not well-formed") : *err);
    return ok;
}

ondel_yfw_datatree *parse_tree(const char *data, size_t len, const ModuleTable &modules, std::string *err)
{
    size_t i = 0;
    while (i < len && (data[i] == ' ' || data[i] == '\n' || data[i] == '\t' || data[i] == '\r'))
        i++;
    // This byte chooses the reader and nothing more; the reader gets the buffer from its start.
    if (i < len && data[i] == '<')
        return parse_xml(data, len, err);
    if (i < len && data[i] == '{')
        return parse_json(data, len, modules, err);
    *err = "neither XML nor JSON";
    return nullptr;
}

}  // namespace yfw
