#!/usr/bin/env python3
"""Writes the table rows and exported functions of mapping modules.

Reads a declaration file (one library, its namespaces and modules, one node
per line) and writes, per module, <outdir>/ymap_<lib>_<module>_parser.cc
(walkers and dispatchers) and _auto.cc (hooks and default hooks), plus
<outdir>/<lib>.exports, the exported names one per line.

Declaration lines ('#' starts a comment; "alias <leaf hook suffix>" inside a
module names one more alias of its default leaf hook):
  library <name>
  ns <ID> uri <text> | ns <ID> native <module-name>
  module <ov|vo> <module-name> own=<ID> [aug=stub|bare|traced] [guarded]
         [tagtrace] [hookend] [exportleaves] [inline] [noduck] [strong]
  (inline: only the root walker and augment entries are exported, the walkers
  below them are the root's own code with their own trace names; noduck: no
  default hooks; strong: no weak definitions; ovducks: OpenConfig default
  hooks, the leaf one refusing its leaf, and every node without a hook= is
  bound to them; quietducks: the native default container hook writes only
  its End line; plainunsup: the unknown-tag error line does not name the tag;
  aug=ovtraced: dispatchers with Start and End lines refusing added nodes)
  <kind> <schema-path> [option=value ...]     (kinds below)
  end
OpenConfig-to-native kinds: cont, state (configuration-false container),
leaf, leaflist, list (key=<name>); option cfalse marks a read-only leaf.
Native-to-OpenConfig kinds: cont, list (key=<a,b>), leaf.
IETF variant (directions iv, IETF to native, and vi, native to IETF): cont,
list, leaf, augment and (iv) statelist (an entry walked whole through its
child rows, kind 10 only); option root exports a walker; cfalse marks a
child taken on a get only; module option delwhole walks a childless delete
whole as a remove. Their hooks: ivcfg path= ns= [last=] [negate] (value and
node on edits, bare path on reads), listentry path= ns= (new list instance,
the entry as source on a delete), ivread path= ns= (bare path on reads),
none (55), const path= ns= comps=<path=value,...> (the value, then each
constant; the node as source on edits). negate on direct or ivcfg hooks
swaps "true" and "false".
Hooks: hook=empty | state path= ns= | config path= ns= [last=] |
stateleaf top= ns= comps=a,b | refuse | table table= n= keyfn= |
silent | path path= ns= | stitch ns= comps= | direct path= ns= [ll=] [last=] |
cfgleaf path= ns= [ll=] [last=] | readcfg path= ns= | fwd conv=<name> [start] |
nop | duck | hand | write path= ns= (native container with children or
deleted) | key path= ns= (list key: the node as source on every edit) |
unsup (traced refusal) | multi [path=] comps=<p1,p2> ns= (path always, comps
unless a state-only read) | endonly (End line only, 0) | values comps=<p1,p2>
ns= (native leaf: its value to each path) | listentry comps=<p1,p2> ns= (a
new entry of each list) | sum path= ns= (native count added to what the
request wrote there). values and listentry report the first failure.
Module option nestedends: a list nested in a list entry ends that entry with
its 0xaaf2f600 (only container walkers take it as 0); tableorder: an
OpenConfig list entry without children walks its children, key included, in
table order. A comps path may name its own namespace as <ID>:<path>;
readsonly makes a values hook write nothing on edits; oper marks an
OpenConfig list of an operational subtree. ns <ID> ctrl <module>: the
controller namespace base followed by the module name. A list without key
leaves has key=-. Each augment line starts a tree of its own.
Module option tagless: a native augment entry given a node without tag
reports it and still dispatches it. Other options: lvl=<lvlb> (level word), aug=hand (hand-written dispatcher),
setflag=<int name> (root walker sets an exported flag), clearflags=<a,b>
(root walker clears request-scoped flags on entry), skipflag=<int name>
(a set flag is cleared and the walk converts nothing), srcdel (direct hook
passes a deleted node as source), stitchkeys (stitch hook writes the entry's
marked key leaves under their own names), nodispatch (the
walker does not dispatch the node: it has a hook name only), strong (the
hook is an ordinary definition).
OpenConfig list options: nokeywalker (the key has no leaf walker: the key
child is an unknown child of the entry), operentries (oper, and children
claimed without an array fail on every kind), swapextras (a childless walk
calls the other configuration children inside the delete's operation swap), modelorder (the key-only walk
calls the entry's children in declaration order, configuration-false ones on a get only), listback (a list
nested in a list entry makes the enclosing list current again when its walk ends), hideclaim (with oper, on
reads: children claimed without an array are hidden from the walkers the entry calls), getkeys (the key
children are walked on a get only; on other kinds they are unknown children of the entry), unsupuncounted
(an own-namespace child that no row takes counts as neither key nor other child).
Module option augnoend: a native augment entry writes no End line when it
ignores or hands over its node, an OpenConfig one none once its node has a
child array. Hooks cfgtest path= comps=[<always>,]<state>
ns= (the configuration test: path unless a state-only read, the state path
on a get) and unmapped (0); laststatus makes a values hook answer with its
last write's status.
Module option prefix=<word> replaces the direction in exported names (an ov
module prefix=iv walks an IETF tree); module option ietf runs the OpenConfig
walkers the IETF way (YMAP_F_IETF), node option reads marks a state
container or list entry of such a module (YMAP_F_IETF_READS). Hook option
when=<callback> on fwd container hooks: a nonzero answer of the callback is
the hook's answer and the conversion is not called. A write hook's last flag
is 1 unless last= says otherwise. Module option noxpath: native leaf walkers
make no xpath error test. Module option keephandled: a native container
passes a list child's 0xaaf2f600 up unchanged. A fwd start hook with when=
and no conv= answers 0 once its when callback has answered 0. ivread
comps=<p1,p2> asks for each path in turn, the first failure standing.
Native node option getonly: its row of the parent's table matches on a
get (kind 10) only; native node option
ignore=<text> gives the walker's ignore line of an unmapped own tag, in
printf form taking the tag ('~' for a space). OpenConfig list option
keyerror=<text>: only an edit or copy naming no valued key is a key error,
with that text as error node ('~' for a space).
Node option aug=<kind> on a container, list or augment gives its dispatcher
that kind instead of the module's; augment option stateaug walks a state
augment (operation kept, leaf walkers on a get only, dispatcher always);
module option taglessend ends an OpenConfig augment entry given a node
without tag at once; hook=ownduck is a default hook with a weak body and
trace name of its own.
Module option fillnone: an OpenConfig container walker handed a node in a
fill pass takes none of its children (it makes its own fill pass); node
option onleave=<function> names a function (ctx) a container walker calls
just before it leaves the node hierarchy at its end.
Node option afterleave=<function> names a function (ctx) a container walker
calls once it has left the node hierarchy at its end, before its End line.
A line "include <file>" reads the lines of another declaration file there
(a module body shared by libraries, each under its own prefix); a line
"override <path> <option>..." inside a module adds options to (or replaces
those of) the node an earlier line declared. Node option end: that hook
writes an End line though its module's hooks do not (hookend off).
Module option augendsubtrees: a native augment entry writes End only after
a missing child array, every other way out answers at once. Module option
readdclean: an OpenConfig container whose hook handles it in the re-add pass
of a split replace still restores the replace state before it returns.
Module option augtagignore: a native augment entry's ignore line of an
unmapped own tag names the tag (End line kept). OpenConfig list option
leafref=<path>: the key's leafref check uses that path, not the list's;
without it a list path with module prefixes is checked without them.
"""
import os
import sys


class Node:
    def __init__(self, kind, path, opts, lineno):
        self.kind = kind
        self.path = path
        self.opts = opts
        self.lineno = lineno
        self.comps = [c for c in path.split('/') if c]
        self.tag = self.comps[-1]
        self.children = []
        self.parent = None


class Module:
    def __init__(self, direction, name, opts):
        self.dir = direction
        self.name = name
        self.opts = opts
        self.nodes = []
        self.compact = name.replace('-', '').lower()
        self.aliases = []
        self.under = name.replace('-', '_').lower()



def leafref_path(n):
    """The path of a list's key leafref check, None for the list path itself."""
    if 'leafref' in n.opts:
        return n.opts['leafref']
    lp = n.opts.get('listpath')
    if not lp or ':' not in lp:
        return None
    return '/'.join(seg.split(':', 1)[-1] for seg in lp.split('/'))

def die(msg):
    sys.stderr.write('ymap_gen: %s\n' % msg)
    sys.exit(1)


def parse(path):
    lib = None
    nss = {}
    mods = []
    cur = None
    for path, lineno, raw in declaration_lines(path):
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        words = line.split()
        head = words[0]
        if head == 'override':
            # Options of a node an included file declared: this
            # library's hooks of its mapped nodes.
            if cur is None or len(words) < 3:
                die('%s:%d: override <path> <option>... inside a module' % (path, lineno))
            hits = [n for n in cur.nodes if n.path == words[1]]
            if not hits:
                die('%s:%d: override of %s, which no line declares' % (path, lineno, words[1]))
            hits[-1].opts.update(opts_of(words[2:], path, lineno))
            continue
        if head == 'library':
            lib = words[1]
        elif head == 'ns':
            if len(words) != 4 or words[2] not in ('uri', 'native', 'ctrl'):
                die('%s:%d: ns <ID> uri|native|ctrl <text>' % (path, lineno))
            nss[words[1]] = (words[2], words[3])
        elif head == 'module':
            opts = opts_of(words[3:], path, lineno)
            cur = Module(words[1], words[2], opts)
            if cur.dir not in ('ov', 'vo', 'iv', 'vi'):
                die('%s:%d: direction ov, vo, iv or vi' % (path, lineno))
            mods.append(cur)
        elif head == 'end':
            cur = None
        elif head == 'alias':
            if cur is None or len(words) != 2:
                die('%s:%d: alias <leaf hook name> inside a module' % (path, lineno))
            cur.aliases.append(words[1])
        else:
            if cur is None:
                die('%s:%d: node outside a module' % (path, lineno))
            cur.nodes.append(Node(head, words[1], opts_of(words[2:], path, lineno), lineno))
    if not lib:
        die('no library line')
    for m in mods:
        names = {}
        for n in m.nodes:
            key = (n.opts.get('lvl', 'lvla'), last_two(n))
            if key in names:
                die('%s and %s have one name; give one of them lvl=' % (names[key], n.path))
            names[key] = n.path
    for m in mods:
        by_path = {}
        aug = None
        for n in m.nodes:
            # Each augment entry starts a tree of its own: the same path may
            # hang below two augmented nodes.
            if n.kind == 'augment':
                by_path = {}
            by_path[n.path] = n
            parent = by_path.get('/' + '/'.join(n.comps[:-1]))
            if not parent and aug is not None and n.kind != 'augment' and len(n.comps) == 1:
                parent = aug
            if n.kind == 'augment':
                aug = n
            if parent:
                n.parent = parent
                parent.children.append(n)
            elif n is not m.nodes[0] and len(n.comps) != 1 and n.kind != 'augment':
                die('%s: no parent for %s' % (m.name, n.path))
        if m.opts.get('own') not in nss:
            die('%s: own= names no ns' % m.name)
    return lib, nss, mods


def declaration_lines(path, depth=0):
    """The lines of a declaration file, each "include <file>" line (a path
    relative to the including file) replaced by that file's lines."""
    if depth > 4:
        die('%s: includes nest too deep' % path)
    with open(path) as f:
        for lineno, raw in enumerate(f, 1):
            words = raw.split('#', 1)[0].split()
            if words and words[0] == 'include':
                if len(words) != 2:
                    die('%s:%d: include <file>' % (path, lineno))
                inner = os.path.join(os.path.dirname(path), words[1])
                if not os.path.exists(inner):
                    die('%s:%d: no file %s' % (path, lineno, inner))
                yield from declaration_lines(inner, depth + 1)
                continue
            yield path, lineno, raw


def opts_of(words, path, lineno):
    opts = {}
    for w in words:
        if '=' in w:
            k, v = w.split('=', 1)
            opts[k] = v
        else:
            opts[w] = '1'
    return opts


def last_two(n):
    # The top node, then the last two components (each once).
    comps = [c.replace('-', '') for c in n.comps]
    return '_'.join(comps[:1] + comps[1:][-2:])


def base(lib, m):
    return 'ymap_%s_%s_%s_' % (m.opts.get('prefix', m.dir), lib, m.compact)


def suffix(n):
    return n.opts.get('name', last_two(n))


def walker_name(lib, m, n):
    if n.kind == 'augment':
        return base(lib, m) + 'augment_%s_%s' % (n.opts.get('lvl', 'lvla'), suffix(n))
    return base(lib, m) + '%s_%s' % (n.opts.get('lvl', 'lvla'), suffix(n))


def dispatcher_name(lib, m, n):
    return base(lib, m) + '%s_%s_parse_augments' % (n.opts.get('lvl', 'lvla'), suffix(n))


def hook_word(m, n):
    if n.kind in ('cont', 'state'):
        return 'cont'
    if n.kind in ('list', 'statelist'):
        return 'list'
    return 'leaf'


def hook_name(lib, m, n):
    return base(lib, m) + '%s_%s_%s' % (hook_word(m, n), n.opts.get('lvl', 'lvla'), suffix(n))


def duck_name(lib, m, word):
    return base(lib, m) + 'duck_map_' + {'cont': 'container', 'list': 'list', 'leaf': 'leaf'}[word]


def inner(n):
    return n.kind in ('cont', 'state', 'list', 'augment', 'statelist')


def has_hook(n):
    return n.kind != 'augment'


def cstr(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


WALKER_PROTO = 'zumet %s(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)'
CONT_PROTO = 'zumet %s(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count, ondel_yfw_datatree *out)'


def hook_proto(n, name):
    return (CONT_PROTO if n.kind in ('cont', 'state') else WALKER_PROTO) % name


# How a context assertion names its function: the type as the compiler
# prints it, without parameter names.
def site_proto(name, cont=False):
    return 'zumet %s(yfw_map_ctx, const struct ondel_yfw_datatree *, %sstruct ondel_yfw_datatree *)' % (
        name, 'unsigned int, ' if cont else '')


def hook_site_proto(n, name):
    return site_proto(name, n.kind in ('cont', 'state'))


def ns_defs(nss):
    out = []
    for ident, (kind, text) in sorted(nss.items()):
        if kind == 'uri':
            out.append('static const std::string ymap_ns_%s = %s;' % (ident, cstr(text)))
        elif kind == 'ctrl':
            out.append('static const std::string ymap_ns_%s = ymap_controller_ns(%s);' % (ident, cstr(text)))
        else:
            out.append('static const std::string ymap_ns_%s = yfw_map_native_ns(%s);' % (ident, cstr(text)))
    return out


def ns_ref(n, nss, key='ns'):
    ident = n.opts.get(key)
    if ident is None:
        return 'nullptr'
    if ident not in nss:
        die('%s: unknown ns %s' % (n.path, ident))
    return '&ymap_ns_%s' % ident


WALKER_KIND = {
    ('ov', 'cont'): 'YMAP_W_OV_CONT', ('ov', 'state'): 'YMAP_W_OV_STATE', ('ov', 'leaf'): 'YMAP_W_OV_LEAF',
    ('ov', 'leaflist'): 'YMAP_W_OV_LEAF_LIST', ('ov', 'list'): 'YMAP_W_OV_LIST', ('vo', 'cont'): 'YMAP_W_VO_CONT',
    ('vo', 'list'): 'YMAP_W_VO_LIST', ('vo', 'leaf'): 'YMAP_W_VO_LEAF', ('vo', 'leaflist'): 'YMAP_W_VO_LEAF',
    ('ov', 'augment'): 'YMAP_W_OV_AUGMENT', ('vo', 'augment'): 'YMAP_W_VO_AUGMENT',
    # The IETF variant: its native containers are the native template's.
    ('iv', 'cont'): 'YMAP_W_IV_CONT', ('iv', 'list'): 'YMAP_W_IV_LIST', ('iv', 'statelist'): 'YMAP_W_IV_STATE_LIST',
    ('iv', 'leaf'): 'YMAP_W_IV_LEAF', ('iv', 'augment'): 'YMAP_W_IV_AUGMENT', ('vi', 'cont'): 'YMAP_W_VO_CONT',
    ('vi', 'list'): 'YMAP_W_VI_LIST', ('vi', 'leaf'): 'YMAP_W_IV_LEAF', ('vi', 'augment'): 'YMAP_W_VI_AUGMENT',
}


def walker_kind(m, n):
    if m.dir == 'ov' and n.kind == 'leaf' and n.parent and n.parent.kind == 'list' and \
            n.tag in n.parent.opts.get('key', '').split(','):
        return 'YMAP_W_OV_KEY_LEAF'
    k = WALKER_KIND.get((m.dir, n.kind))
    if not k:
        die('%s: kind %s not in direction %s' % (n.path, n.kind, m.dir))
    return k


# Flags a declaration option sets: (whose options, option, node kinds or
# None for every kind, flags), in the order they are written.
NODE_FLAGS = (
    ('m', 'guarded', None, ('YMAP_F_GUARDED',)),
    ('m', 'tagtrace', None, ('YMAP_F_TAG_TRACE',)),
    ('m', 'ignore', None, ('YMAP_F_IGNORE',)),
    ('m', 'plainunsup', None, ('YMAP_F_PLAIN_UNSUP',)),
    ('m', 'tagless', ('augment',), ('YMAP_F_TAGLESS_ON',)),
    ('m', 'delwhole', None, ('YMAP_F_DEL_WHOLE',)),
    ('m', 'nestedends', ('list',), ('YMAP_F_NESTED_ENDS',)),
    ('n', 'oper', ('list',), ('YMAP_F_OPER',)),
    ('m', 'tableorder', ('list',), ('YMAP_F_TABLE_ORDER',)),
    ('n', 'keyerror', ('list',), ('YMAP_F_KEYS_VALUED',)),
    ('n', 'nokeywalker', ('list',), ('YMAP_F_NO_KEY_WALKER',)),
    ('n', 'swapextras', ('list',), ('YMAP_F_SWAP_EXTRAS',)),
    ('n', 'modelorder', ('list',), ('YMAP_F_MODEL_ORDER',)),
    ('n', 'hideclaim', ('list',), ('YMAP_F_HIDE_CLAIM',)),
    ('n', 'getkeys', ('list',), ('YMAP_F_KEYS_GET_ONLY',)),
    ('n', 'unsupuncounted', ('list',), ('YMAP_F_UNSUP_UNCOUNTED',)),
    ('n', 'operentries', ('list',), ('YMAP_F_OPER', 'YMAP_F_OPER_ARRAY')),
    ('n', 'stateaug', ('augment',), ('YMAP_F_AUG_STATE',)),
    ('m', 'fillnone', ('cont', 'state'), ('YMAP_F_FILL_NONE',)),
    ('m', 'taglessend', ('augment',), ('YMAP_F_AUG_TAGLESS_END',)),
    ('m', 'augnoend', ('augment',), ('YMAP_F_AUG_NO_END',)),
    ('m', 'augtagignore', ('augment',), ('YMAP_F_AUG_TAG_IGNORE',)),
    ('m', 'augendsubtrees', ('augment',), ('YMAP_F_AUG_END_SUBTREES',)),
    ('m', 'readdclean', ('cont', 'state'), ('YMAP_F_READD_CLEANUP',)),
    ('m', 'noxpath', ('leaf', 'leaflist'), ('YMAP_F_NO_XPATH_TEST',)),
)
HOOK_FLAGS = (
    ('n', 'srcdel', None, ('YMAP_H_SRC_DEL',)),
    ('n', 'stitchkeys', None, ('YMAP_H_STITCH_KEYS',)),
    ('n', 'negate', None, ('YMAP_H_NEGATE',)),
    ('n', 'readsonly', None, ('YMAP_H_READS_ONLY',)),
    ('n', 'laststatus', None, ('YMAP_H_LAST_STATUS',)),
)


def opt_flags(rows, m, n):
    """The flags of rows whose option module m or node n carries."""
    out = []
    for whose, opt, kinds, fl in rows:
        if opt in (m.opts if whose == 'm' else n.opts) and (kinds is None or n.kind in kinds):
            out += fl
    return out


def internal_walker(m, n):
    if 'local' in n.opts:
        return True
    if m.dir in ('iv', 'vi'):
        # Only augment entries and roots bound by name are entry points.
        return n.kind != 'augment' and 'root' not in n.opts
    if 'inline' in m.opts:
        # Augment entries are entry points; what hangs below them is not.
        if n.kind == 'augment':
            return False
        return len(n.comps) > 1 or (n.parent is not None and n.parent.kind == 'augment')
    return m.dir == 'vo' and n.kind in ('leaf', 'leaflist') and 'exportleaves' not in m.opts


def dispatched(n):
    return 'nodispatch' not in n.opts


def weak(m, n=None):
    if 'strong' in m.opts or (n is not None and 'strong' in n.opts):
        return ''
    return '__attribute__((weak)) '


def fix_lines(L, sites):
    # Each row names the line of the function it belongs to.
    at = {}
    for i, line in enumerate(L):
        for name in sites:
            if name not in at and ' ' + name + '(' in line and line.rstrip().endswith('}'):
                at[name] = i + 1
    text = '\n'.join(L) + '\n'
    for name in sites:
        text = text.replace('@@L:%s@@' % name, str(at.get(name, 0)))
    return text


def gen_parser(lib, nss, m, src_name):
    L = ['// Generated by ymap_gen.py from %s; do not edit.' % src_name, '#include "ymap_engine.h"', '']
    L += ns_defs(nss)
    L += ['', 'extern "C" {']
    flags_defined = []
    # Prototypes: walkers, hooks, dispatchers.
    sites = []
    for n in m.nodes:
        w = walker_name(lib, m, n)
        if not dispatched(n):
            pass
        elif internal_walker(m, n):
            L.append('static ' + WALKER_PROTO % w + ';')
        else:
            L.append(WALKER_PROTO % w + ';')
        if has_hook(n):
            L.append(hook_proto(n, hook_name(lib, m, n)) + ';')
        if inner(n):
            L.append(WALKER_PROTO % dispatcher_name(lib, m, n) + ';')
        if 'setflag' in n.opts:
            flags_defined.append(n.opts['setflag'])
        if 'onleave' in n.opts:
            L.append('void %s(yfw_map_ctx ctx);' % n.opts['onleave'])
        if 'afterleave' in n.opts:
            L.append('void %s(yfw_map_ctx ctx);' % n.opts['afterleave'])
    flags_used = []
    for n in m.nodes:
        for f in n.opts.get('clearflags', '').split(',') + [n.opts.get('skipflag', '')]:
            if f and f not in flags_defined and f not in flags_used:
                flags_used.append(f)
    for f in flags_defined:
        L.append('int %s = 0;' % f)
    for f in flags_used:
        L.append('extern int %s;' % f)
    L += ['}', '']
    L.append('namespace {')
    for i, n in enumerate(m.nodes):
        w = walker_name(lib, m, n)
        # A leaf an augment entry takes without walking it stays in its
        # table with no walker: the entry matches it and calls nothing.
        kids = [c for c in n.children if dispatched(c) or (n.kind == 'augment' and m.dir == 'vo')]
        if not dispatched(n):
            continue
        sites.append(w)
        if kids:
            L.append('const ymap_child kids_%d[] = {' % i)
            for c in kids:
                fl = []
                if c.kind == 'state' or 'cfalse' in c.opts:
                    fl.append('YMAP_C_STATE')
                if c.kind == 'list' and 'keephandled' not in m.opts:
                    fl.append('YMAP_C_LIST')
                if 'getonly' in c.opts and m.dir == 'vo':
                    fl.append('YMAP_C_GET_ONLY')
                L.append('    {%s, %s, %s},' % (cstr(c.tag), walker_name(lib, m, c) if dispatched(c) else 'nullptr',
                                                  '|'.join(fl) or '0'))
            L.append('};')
        clears = [f for f in n.opts.get('clearflags', '').split(',') if f]
        if clears:
            L.append('int *const clears_%d[] = {%s};' % (i, ', '.join('&' + f for f in clears)))
        keys = n.opts.get('key')
        if n.kind in ('list', 'statelist'):
            if not keys:
                die('%s: list without key=' % n.path)
            if keys != '-':
                L.append('const char *const keys_%d[] = {%s};' % (i, ', '.join(cstr(k) for k in keys.split(','))))
        flags = opt_flags(NODE_FLAGS, m, n)
        if 'ietf' in m.opts:
            flags.append('YMAP_F_IETF')
            if 'reads' in n.opts:
                flags.append('YMAP_F_IETF_READS')

        def child_walker(tag):
            for c in kids:
                if c.tag == tag:
                    return walker_name(lib, m, c)
            return 'nullptr'
        is_list = n.kind in ('list', 'statelist')
        keyless = is_list and keys == '-'
        hook = hook_name(lib, m, n)
        L.append('const ymap_walker_row row_%d = {' % i)
        L.append('    {%s, %s, __FILE__, @@L:%s@@},' % (cstr(w), cstr(site_proto(w)), w))
        L.append('    %s, %s, &ymap_ns_%s,' % (walker_kind(m, n), '|'.join(flags) or '0', m.opts['own']))
        L.append('    %s, %d,' % (('kids_%d' % i) if kids else 'nullptr', len(kids)))
        L.append('    %s, %s, %s,' % (hook if n.kind in ('cont', 'state') else 'nullptr',
                                      'nullptr' if n.kind in ('cont', 'state') or not has_hook(n) else hook,
                                      dispatcher_name(lib, m, n) if inner(n) else 'nullptr'))
        L.append('    %s, %s, %d,' % (cstr(n.opts.get('listpath', n.path)) if is_list else 'nullptr',
                                      ('keys_%d' % i) if is_list and not keyless else 'nullptr',
                                      len(keys.split(',')) if is_list and not keyless else 0))
        if is_list and not keyless:
            kw = child_walker(keys.split(',')[0])
            L.append('    %s, %s, %s,' % (kw, child_walker('config'), child_walker('state')))
        else:
            L.append('    nullptr, nullptr, nullptr,')
        L.append('    %s,' % (('&' + n.opts['setflag']) if 'setflag' in n.opts else 'nullptr'))
        # The ignore line shares the row's last line: generated line numbers stay put.
        outer = None
        if 'listback' in n.opts:
            up = n.parent
            while up is not None and up.kind != 'list':
                up = up.parent
            if up is None or m.dir != 'ov' or n.kind != 'list':
                die('%s: listback needs an OpenConfig list inside a list' % n.path)
            outer = up.opts.get('listpath', up.path)
        # Optional trailing row fields, in the row's order; only as many as the last one set.
        extra = [cstr(n.opts['ignore'].replace('~', ' ')) if 'ignore' in n.opts and m.dir == 'vo' else None,
                 cstr(n.opts['keyerror'].replace('~', ' ')) if 'keyerror' in n.opts and not
                 ('ignore' in n.opts and m.dir == 'vo') else None,
                 cstr(outer) if outer else None,
                 n.opts.get('onleave'),
                 cstr(leafref_path(n)) if n.kind == 'list' and leafref_path(n) else None,
                 n.opts.get('afterleave')]
        while extra and extra[-1] is None:
            extra.pop()
        tail = ''.join(' %s,' % (e if e is not None else 'nullptr') for e in extra)
        L.append('    %s, %d, %s,%s' % (('clears_%d' % i) if clears else 'nullptr', len(clears),
                                        ('&' + n.opts['skipflag']) if 'skipflag' in n.opts else 'nullptr', tail))
        L.append('};')
    L.append('}  // namespace')
    L.append('')
    for i, n in enumerate(m.nodes):
        if not dispatched(n):
            continue
        w = walker_name(lib, m, n)
        static = 'static ' if internal_walker(m, n) else 'extern "C" '
        L.append(static + (WALKER_PROTO % w) + ' { return ymap_walk(&row_%d, ctx, node, out); }' % i)
    # Generated dispatcher bodies (weak: a hand-written one replaces them).
    aug = m.opts.get('aug', 'stub' if m.dir == 'ov' else 'bare')
    kind = AUG_KIND.get(aug)
    if not kind:
        die('%s: aug=%s' % (m.name, aug))
    module_kind = kind

    def node_aug_kind(m, n, _):
        # A node's own aug= gives its dispatcher another kind than the module's.
        own = n.opts.get('aug')
        if own is None:
            return module_kind
        if own not in AUG_KIND:
            die('%s: aug=%s' % (n.path, own))
        return AUG_KIND[own]
    for i, n in enumerate(m.nodes):
        if not inner(n) or n.opts.get('aug') == 'hand':
            continue
        kind = node_aug_kind(m, n, kind)
        d = dispatcher_name(lib, m, n)
        sites.append(d)
        L.append('static const ymap_hook_row aug_%d = {{%s, %s, __FILE__, @@L:%s@@}, %s, 0, nullptr, nullptr, nullptr, '
                 'nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};' % (i, cstr(d), cstr(site_proto(d)), d,
                                                                               kind))
        L.append('extern "C" ' + weak(m) + (WALKER_PROTO % d) +
                 ' { return ymap_hook(&aug_%d, ctx, node, 0, out); }' % i)
    return fix_lines(L, sites)


AUG_KIND = {'stub': 'YMAP_H_OV_AUG_STUB', 'bare': 'YMAP_H_VO_AUG_BARE', 'traced': 'YMAP_H_VO_AUG_TRACED',
            'ovtraced': 'YMAP_H_OV_AUG_TRACED'}

HOOK_KIND = {
    'empty': 'YMAP_H_OV_CONT_EMPTY', 'state': 'YMAP_H_OV_CONT_STATE', 'config': 'YMAP_H_OV_LEAF_CONFIG',
    'stateleaf': 'YMAP_H_OV_LEAF_STATE', 'refuse': 'YMAP_H_OV_LEAF_REFUSE', 'table': 'YMAP_H_OV_LIST_TABLE',
    'silent': 'YMAP_H_VO_CONT_SILENT', 'path': 'YMAP_H_VO_CONT_PATH', 'stitch': 'YMAP_H_VO_LIST_STITCH',
    'direct': 'YMAP_H_VO_LEAF_DIRECT', 'cfgleaf': 'YMAP_H_VO_LEAF_CONFIG', 'readcfg': 'YMAP_H_OV_LEAF_READ',
    'fwd': 'YMAP_H_FWD', 'nop': 'YMAP_H_NOP', 'keytable': 'YMAP_H_OV_LEAF_TABLE',
    'write': 'YMAP_H_OV_CONT_WRITE', 'key': 'YMAP_H_OV_LEAF_KEY', 'unsup': 'YMAP_H_OV_LEAF_UNSUP',
    'multi': 'YMAP_H_VO_LEAF_MULTI', 'endonly': 'YMAP_H_VO_DUCK_LIST',
    'ivcfg': 'YMAP_H_IV_LEAF_CONFIG', 'listentry': 'YMAP_H_LIST_ENTRY', 'ivread': 'YMAP_H_IV_LEAF_READ',
    'none': 'YMAP_H_IV_NONE', 'const': 'YMAP_H_IV_LEAF_CONST',
    'values': 'YMAP_H_VO_LEAF_PATHS', 'sum': 'YMAP_H_VO_LEAF_SUM',
    'cfgtest': 'YMAP_H_VO_LEAF_CFGTEST', 'unmapped': 'YMAP_H_VO_LEAF_UNMAPPED',
}


def gen_auto(lib, nss, m, src_name, exports):
    L = ['// Generated by ymap_gen.py from %s; do not edit.' % src_name, '#include "ymap_engine.h"', '']
    L += ns_defs(nss)
    L.append('')
    ducks = {}
    sites = []
    duck_kinds = (('cont', 'YMAP_H_VO_DUCK_CONT'), ('list', 'YMAP_H_VO_DUCK_LIST'), ('leaf', 'YMAP_H_VO_DUCK_LEAF'))
    if 'ovducks' in m.opts:
        duck_kinds = (('cont', 'YMAP_H_VO_DUCK_CONT'), ('list', 'YMAP_H_VO_DUCK_LIST'),
                      ('leaf', 'YMAP_H_OV_LEAF_UNSUP'))
    elif 'quietducks' in m.opts:
        duck_kinds = (('cont', 'YMAP_H_VO_DUCK_LIST'), ('list', 'YMAP_H_VO_DUCK_LIST'), ('leaf', 'YMAP_H_VO_DUCK_LEAF'))
    if (m.dir == 'vo' or 'ducks' in m.opts or 'ovducks' in m.opts) and 'noduck' not in m.opts:
        for word, kind in duck_kinds:
            d = duck_name(lib, m, word)
            ducks[word] = d
            proto = (CONT_PROTO if word == 'cont' else WALKER_PROTO) % d
            sites.append(d)
            L.append('static const ymap_hook_row duck_%s = {{%s, %s, __FILE__, @@L:%s@@}, %s, 0, nullptr, nullptr, '
                     'nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};' % (word, cstr(d), cstr(site_proto(d, word == 'cont')),
                                                                                            d, kind))
            call = 'ymap_hook(&duck_%s, ctx, node, %s, out)' % (word, 'count' if word == 'cont' else '0')
            # Default hooks are ordinary definitions: the aliases of
            # unmapped hooks bind to them.
            L.append('extern "C" %s { return %s; }' % (proto, call))
            exports.append(d)
    hook_end = 'YMAP_H_END' if 'hookend' in m.opts else '0'
    # Names of unmapped leaves that no node line gives.
    for a in m.aliases:
        if 'leaf' not in ducks:
            die('%s: alias without default hooks' % m.name)
        name = base(lib, m) + a
        L.append('extern "C" %s __attribute__((weak, alias(%s)));' % (WALKER_PROTO % name, cstr(ducks['leaf'])))
        exports.append(name)
    for i, n in enumerate(m.nodes):
        if not has_hook(n):
            continue
        h = hook_name(lib, m, n)
        choice = n.opts.get('hook', 'duck' if (m.dir == 'vo' or 'ovducks' in m.opts) and 'noduck' not in m.opts else
                            ('empty' if inner(n) else None))
        exports.append(h)
        if choice == 'hand':
            continue
        if choice == 'duck':
            if not ducks:
                die('%s: duck hooks need the module default hooks' % n.path)
            L.append('extern "C" %s __attribute__((weak, alias(%s)));' % (hook_proto(n, h),
                                                                          cstr(ducks[hook_word(m, n)])))
            continue
        if choice == 'ownduck':
            # A default hook with a body (and trace name) of its own.
            if not ducks:
                die('%s: ownduck hooks need the module default hooks' % n.path)
            kind = dict(duck_kinds)[hook_word(m, n)]
            proto = hook_proto(n, h)
            sites.append(h)
            L.append('static const ymap_hook_row hook_%d = {{%s, %s, __FILE__, @@L:%s@@}, %s, 0, nullptr, nullptr, '
                     'nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};' %
                     (i, cstr(h), cstr(hook_site_proto(n, h)), h, kind))
            L.append('extern "C" %s%s { return ymap_hook(&hook_%d, ctx, node, %s, out); }' %
                     (weak(m, n), proto, i, 'count' if n.kind in ('cont', 'state') else '0'))
            continue
        kind = HOOK_KIND.get(choice)
        if not kind:
            die('%s: hook=%s' % (n.path, choice))
        comps = n.opts.get('comps')
        comp_ns = None
        if comps:
            # A path may name its own namespace: <ID>:<path>.
            paths, spaces = [], []
            for c in comps.split(','):
                ident, _, p = c.rpartition(':') if not c.startswith('/') else ('', '', c)
                if ident and ident not in nss:
                    die('%s: unknown ns %s' % (n.path, ident))
                paths.append(p)
                spaces.append(('&ymap_ns_%s' % ident) if ident else 'nullptr')
            L.append('static const char *const comps_%d[] = {%s};' % (i, ', '.join(cstr(p) for p in paths)))
            if any(x != 'nullptr' for x in spaces):
                comp_ns = 'comp_ns_%d' % i
                L.append('static const std::string *const %s[] = {%s};' % (comp_ns, ', '.join(spaces)))
        conv = n.opts.get('conv')
        if choice == 'fwd':
            if not conv and not ('when' in n.opts and 'start' in n.opts):
                die('%s: hook=fwd without conv=' % n.path)
            if 'start' in n.opts:
                kind = 'YMAP_H_FWD_START'
            L.append('extern "C" %s;' % hook_proto(n, conv))
        when = n.opts.get('when')
        if when:
            L.append('extern "C" int %s(yfw_map_ctx ctx, const ondel_yfw_datatree *node);' % when)
        if choice in ('table', 'keytable'):
            L.append('extern "C" xpath_list_type_t %s[];' % n.opts['table'])
            L.append('extern "C" zumet %s(yfw_map_ctx, int, xpath_list_type_t *);' % n.opts['keyfn'])
        L.append('static const ymap_hook_row hook_%d = {' % i)
        sites.append(h)
        hflags = [hook_end] if hook_end != '0' else []
        # A node of its own may write the End line its module's hooks leave out.
        if 'end' in n.opts and hook_end == '0':
            hflags.append('YMAP_H_END')
        hflags += opt_flags(HOOK_FLAGS, m, n)
        L.append('    {%s, %s, __FILE__, @@L:%s@@}, %s, %s,' % (cstr(h), cstr(hook_site_proto(n, h)), h, kind,
                                                              '|'.join(hflags) or '0'))
        L.append('    %s, %s, %s, %s, %d, %s, %s,' % (
            cstr(n.opts['path']) if 'path' in n.opts else 'nullptr', ns_ref(n, nss),
            cstr(n.opts['top']) if 'top' in n.opts else 'nullptr',
            ('comps_%d' % i) if comps else 'nullptr', len(comps.split(',')) if comps else 0,
            n.opts.get('ll', '0'), n.opts.get('last', '1' if choice == 'write' else '0')))
        is_cont = n.kind in ('cont', 'state')
        L.append('    %s, %s, %s, %s, %s, %s, %s};' % (n.opts.get('table', 'nullptr'), n.opts.get('n', '0'),
                                                       n.opts.get('keyfn', 'nullptr'),
                                                       conv if conv and not is_cont else 'nullptr',
                                                       conv if conv and is_cont else 'nullptr', comp_ns or 'nullptr',
                                                       when or 'nullptr'))
        if n.kind in ('cont', 'state'):
            body = 'return ymap_hook(&hook_%d, ctx, node, count, out);' % i
        else:
            body = 'return ymap_hook(&hook_%d, ctx, node, 0, out);' % i
        L.append('extern "C" %s%s { %s }' % (weak(m, n), hook_proto(n, h), body))
    return fix_lines(L, sites)


def main():
    if len(sys.argv) != 3:
        die('usage: ymap_gen.py <declarations> <outdir>')
    src, outdir = sys.argv[1], sys.argv[2]
    lib, nss, mods = parse(src)
    os.makedirs(outdir, exist_ok=True)
    exports = []
    written = []
    for m in mods:
        stem = os.path.join(outdir, 'ymap_%s_%s' % (lib, m.under))
        for suffix, text in (('_parser.cc', gen_parser(lib, nss, m, os.path.basename(src))),
                             ('_auto.cc', gen_auto(lib, nss, m, os.path.basename(src), exports))):
            write_if_changed(stem + suffix, file_local(text, 'ymap_file_%s_%s%s' % (lib, m.under, suffix[:-3])))
            written.append(stem + suffix)
        for n in m.nodes:
            if not dispatched(n):
                continue
            if not internal_walker(m, n):
                exports.append(walker_name(lib, m, n))
            if inner(n):
                exports.append(dispatcher_name(lib, m, n))
    write_if_changed(os.path.join(outdir, lib + '.exports'), '\n'.join(sorted(set(exports))) + '\n')


def file_local(text, name):
    """Puts a file's tables and hooks in a namespace of its own, so that the
    generated files of a plug-in can be compiled together though each names
    its tables alike. The namespace opens on the blank third line: the line
    numbers the hook rows record stay as they are."""
    lines = text.split('\n')
    if len(lines) < 3 or lines[2] != '':
        die('generated file does not start as expected')
    lines[2] = 'namespace %s {' % name
    return '\n'.join(lines) + '}  // namespace %s\n' % name


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
