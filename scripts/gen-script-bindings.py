#!/usr/bin/env python3
"""Writes the script binding units from their tables.

Each table (src/scripting/bindings/<Unit>.bind) names what one declaration
unit shows to scripts: constants, exception classes, types and interfaces in
registration order. Interfaces take their operations, in slot order, from the
C++ declaration of the interface (the virtual operations in the order the
header declares them); a table may list the operations itself where the
script's slot order is not the header's, drop one scripts do not have, or
serve one with a hand-written function ("with <operation> => <function>"), or show a
shared C++ type under an interface's own script name ("as <C++ type> <script type>"). The writer checks every interface's
operation count against the count the table states, so an operation added,
dropped or moved in a header fails the build instead of shifting every later
slot (a script would call the wrong operation).

Usage: gen-script-bindings.py --src <src dir> --out <dir> --registry <file> [--registry-name <array>] TABLE...
"""
import argparse
import os
import re
import sys


def strip_comments(text):
    text = re.sub(r'//[^\n]*', '', text)
    return re.sub(r'/\*.*?\*/', '', text, flags=re.S)


def split_top(text, sep=','):
    parts, depth, cur = [], 0, ''
    for ch in text:
        if ch in '<([{':
            depth += 1
        elif ch in '>)]}':
            depth -= 1
        if ch == sep and depth == 0:
            parts.append(cur)
            cur = ''
        else:
            cur += ch
    if cur.strip():
        parts.append(cur)
    return [p.strip() for p in parts]


class Header:
    """The interfaces, enumerations and sets a set of C++ headers declare."""

    def __init__(self):
        self.interfaces = {}
        self.enums = {}
        self.sets = {}
        self.files = {}  # declared name -> header
        self.plain = set()  # enumerations without traits (C enums)

    def read(self, path):
        text = strip_comments(open(path, encoding='utf-8').read())
        for m in re.finditer(r'TESSARON_ENUM\(\s*(\w+)\s*,\s*"[^"]*"\s*,(.*?)\);', text, flags=re.S):
            self.enums[m.group(1)] = [n.strip() for n in m.group(2).split(',') if n.strip()]
            self.files[m.group(1)] = path
        for m in re.finditer(r'\benum\s+(T\w+)\s*(?::\s*\w+\s*)?\{([^}]*)\}', text):
            names = [n.split('=')[0].strip() for n in m.group(2).split(',') if n.strip()]
            if m.group(1) not in self.enums:
                self.enums[m.group(1)] = names
                self.plain.add(m.group(1))
                self.files[m.group(1)] = path
        for m in re.finditer(r'using\s+(\w+)\s*=\s*TSet<(\w+)>', text):
            self.sets[m.group(1)] = m.group(2)
            self.files[m.group(1)] = path
        for m in re.finditer(r'\bclass\s+(I\w+)\s*:\s*([^{;]*)\{', text):
            name, bases = m.group(1), m.group(2)
            i, depth = m.end(), 1
            while depth and i < len(text):
                if text[i] == '{':
                    depth += 1
                elif text[i] == '}':
                    depth -= 1
                i += 1
            body = text[m.end():i - 1]
            flat, d = '', 0
            for ch in body:
                if ch == '{':
                    d += 1
                    if d == 1:
                        flat += '{'
                    continue
                if ch == '}':
                    d -= 1
                    if d == 0:
                        flat += '};'
                    continue
                if d == 0:
                    flat += ch
            parents = re.findall(r'public\s+(?:virtual\s+)?(I\w+)', bases)
            guid = re.search(r'TESSARON_GUID\("(\{[^"]+\})"\)', body)
            ops = []
            for om in re.finditer(r'\bvirtual\s+([^;{}]*?)\b(\w+)\s*\(([^)]*)\)\s*(const\s*)?(?:override\s*)?(?:=\s*0\s*;|\{\};|;)',
                                  flat, flags=re.S):
                ret, op, params = ' '.join(om.group(1).split()), om.group(2), ' '.join(om.group(3).split())
                ops.append((ret, op, params))
            self.files[name] = path
            self.interfaces[name] = dict(file=path, parent=parents[0] if parents else 'IInterface',
                                         guid=guid.group(1) if guid else '', ops=ops)


SIMPLE = {
    'std::string': ('string', 'c.Str({i})', 'Value::Str({v})'),
    'bool': ('boolean', 'c.Bool({i})', 'Value::Bool({v})'),
    'int32_t': ('integer', 'static_cast<int32_t>(c.Int({i}))', 'Value::Int({v})'),
    'int': ('integer', 'static_cast<int>(c.Int({i}))', 'Value::Int({v})'),
    'int64_t': ('int64', 'c.Int({i})', 'Value::Int({v})'),
    'uint32_t': ('cardinal', 'static_cast<uint32_t>(c.Int({i}))', 'Value::Int(int64_t({v}))'),
    'uint16_t': ('word', 'static_cast<uint16_t>(c.Int({i}))', 'Value::Int({v})'),
    'uint8_t': ('byte', 'static_cast<uint8_t>(c.Int({i}))', 'Value::Int({v})'),
    'int8_t': ('shortint', 'ArgRanged<int8_t>(c, {i})', 'Value::Int({v})'),
    'size_t': ('integer', 'static_cast<size_t>(c.Int({i}))', 'Value::Int(int64_t({v}))'),
    'double': ('double', 'c.Float({i})', 'Value::Float({v})'),
    'float': ('single', 'static_cast<float>(c.Float({i}))', 'Value::Float({v})'),
    'TTimeValue': ('TTimeValue', 'c.Float({i})', 'Value::Float({v})'),
    'TDateTime': ('TDateTime', 'c.Float({i})', 'Value::Float({v})'),
    'TObjectID': ('TObjectID', 'c.Int({i})', 'Value::Int({v})'),
    'TColor': ('integer', 'static_cast<TColor>(c.Int({i}))', 'Value::Int({v})'),
    'TMessageHandle': ('TMessageHandle', 'static_cast<TMessageHandle>(c.Int({i}))', 'Value::Int(int64_t({v}))'),
    'TVariant': ('Variant', 'ToVariant(c.Arg({i}))', 'FromVariant({v})'),
    'TByteSet': ('TSetOfByte', 'ArgByteSet(c, {i})', 'ByteSetValue({v})'),
}


class TypeMap:
    def __init__(self, header):
        self.h = header

    def norm(self, t):
        t = t.replace('const ', '').strip()
        ref = t.endswith('&')
        t = t.rstrip('&').strip()
        return t, ref

    def pascal(self, t):
        """(pascal name, arg expr fmt, result fmt) or None when scripts cannot pass it."""
        if t in SIMPLE:
            return SIMPLE[t]
        m = re.fullmatch(r'TRef<(I\w+)>', t)
        if m:
            i = m.group(1)
            return (i, 'ArgIntf<%s>(c, {i})' % i, 'WrapInterface({v})')
        if t in self.h.plain:
            return (t, 'static_cast<%s>(ArgOrdinal(c, {i}, %d))' % (t, len(self.h.enums[t])), 'Value::Int(int64_t({v}))')
        if t in self.h.enums:
            return (t, 'ArgEnum<%s>(c, {i})' % t, 'Value::Int(int64_t({v}))')
        if t in self.h.sets:
            return (t, 'ArgSet<%s>(c, {i})' % t, 'SetValue(({v}).Bits())')
        return None


def mode_of(ctype, name):
    t = ctype.strip()
    if t.endswith('&') and not t.startswith('const '):
        return 'out' if re.match(r'o[A-Z]', name) else 'var'
    return ''


def declaration(tm, ret, op, params, renames=None, varparams=()):
    """Declaration text and the C++ call, or (text, None) when scripts cannot call it."""
    renames = renames or {}
    ok = True
    groups = []  # [mode, pascal type, [names]]
    args = []
    outs = []
    for idx, p in enumerate(split_top(params)):
        p = p.split('=')[0].strip()
        m = re.match(r'(.*?)(\w+)$', p)
        ctype, name = m.group(1).strip(), m.group(2)
        mode = mode_of(ctype, name)
        if mode and name in varparams:
            mode = 'var'
        base, _ = tm.norm(ctype)
        info = tm.pascal(base)
        ptype = renames.get(info[0], info[0]) if info else 'Variant'
        if not info:
            ok = False
        if groups and groups[-1][0] == mode and groups[-1][1] == ptype:
            groups[-1][2].append(name)
        else:
            groups.append([mode, ptype, [name]])
        if info:
            if mode:
                args.append('a%d' % idx)
                outs.append((idx, base, info))
            else:
                args.append(info[1].format(i=idx))
    text = ('Function ' if ret != 'void' else 'Procedure ') + op
    if groups:
        text += '( ' + '; '.join(((g[0] + ' ') if g[0] else '') + ', '.join(g[2]) + ' : ' + g[1] for g in groups) + ')'
    rbase, _ = tm.norm(ret)
    rinfo = None
    if ret != 'void':
        rinfo = tm.pascal(rbase)
        text += ' : ' + (renames.get(rinfo[0], rinfo[0]) if rinfo else 'Variant')
        if not rinfo:
            ok = False
    if not ok:
        return text, None
    pre = ''
    for idx, base, info in outs:
        pre += '  %s a%d = %s;\n' % (base, idx, info[1].format(i=idx))
    call = 's->%s(%s)' % (op, ', '.join(args))
    body = pre
    if ret != 'void':
        body += '  c.Result = %s;\n' % rinfo[2].format(v=call)
    else:
        body += '  %s;\n' % call
    for idx, base, info in outs:
        body += '  c.Arg(%d) = %s;\n' % (idx, info[2].format(v='a%d' % idx))
    return text, body


def parse_table(path):
    unit = dict(name=None, includes=[], items=[])
    cur = None
    for lineno, raw in enumerate(open(path, encoding='utf-8'), 1):
        line = raw.rstrip('\n').rstrip()
        if line.lstrip().startswith('#') or not line.strip():
            continue
        indented = line[:1] in ' \t'
        words = line.split()
        kind = words[0]
        where = '%s:%d' % (path, lineno)
        if indented:
            if cur is None:
                sys.exit('%s: operation outside an interface' % where)
            if kind == 'op':
                cur['ops'].append(('op', words[1], where))
            elif kind == 'stub':
                cur['ops'].append(('stub', line.strip()[5:].strip(), where))
            elif kind == 'drop':
                cur['drops'].append(words[1])
            elif kind == 'var':
                # var <operation> <parameter>...: parameters the script
                # passes in and gets back (not only gets back).
                cur['varparams'][words[1]] = set(words[2:])
            elif kind == 'as':
                # as <C++ type> <script type>: the type's name in this
                # interface's declaration texts.
                cur['renames'][words[1]] = words[2]
            elif kind == 'with':
                # with <operation> => <function>: the declared operation's
                # slot and text, served by a hand-written function.
                cur['overrides'][words[1]] = words[3]
            elif kind == 'call':
                text, fn = line.strip()[5:].split('=>')
                cur['ops'].append(('call', (text.strip(), fn.strip()), where))
            else:
                sys.exit('%s: unknown operation line' % where)
            continue
        cur = None
        if kind == 'unit':
            unit['name'] = words[1]
        elif kind == 'include':
            unit['includes'].append(words[1])
        elif kind == 'interface':
            attrs = dict(zip(words[3::2], words[4::2]))
            cur = dict(kind='interface', name=words[1], count=int(words[2]), parent=attrs.get('parent'),
                       guid=attrs.get('guid'), ops=[], drops=[], overrides={}, renames={}, varparams={}, where=where)
            unit['items'].append(cur)
        elif kind == 'forward':
            unit['items'].append(dict(kind='forward', name=words[1], where=where))
        elif kind in ('enum', 'set', 'type', 'const', 'class', 'function'):
            unit['items'].append(dict(kind=kind, words=words, line=line.strip(), where=where))
        else:
            sys.exit('%s: unknown line' % where)
    return unit


def cstr(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def generate(unit, h, tm, out, a_src_root):
    name = unit['name']
    lines = ['// Written by scripts/gen-script-bindings.py from src/scripting/bindings/%s.bind; do not edit.' % name,
             '#include "scripting/BindingSupport.h"', '']
    for inc in unit['includes']:
        lines.append('#include "%s"' % inc)
    lines += ['', 'namespace tessaron::bindings {', 'namespace {', '']
    reg = []          # statements of CompileImport
    infos = []        # interface table rows
    opfuncs = []
    externs = set()
    fexterns = set()
    for item in unit['items']:
        k = item['kind']
        if k == 'forward':
            i = h.interfaces.get(item['name'])
            reg.append('  e.AddInterface(%s, "IUnknown", %s);' % (cstr(item['name']), cstr(i['guid'] if i else '')))
        elif k == 'interface':
            iname = item['name']
            decl = h.interfaces.get(iname)
            parent = item['parent'] or (decl['parent'] if decl else 'IInterface')
            if parent == 'IInterface':
                parent = 'IUnknown'
            guid = item['guid'] or (decl['guid'] if decl else '')
            cops = {}
            walk, seen = decl, 0
            while walk and seen < 64:
                for ret, op, params in walk['ops']:
                    cops.setdefault(op, (ret, op, params))
                walk, seen = h.interfaces.get(walk['parent']), seen + 1
            ops = []
            if item['ops']:
                for how, what, where in item['ops']:
                    if how == 'op':
                        if what not in cops:
                            sys.exit('%s: %s has no operation %s' % (where, iname, what))
                        ops.append(cops[what])
                    else:
                        ops.append((how, what, None))
            elif decl:
                ops = [op for op in decl['ops'] if op[1] not in item['drops']]
            if len(ops) != item['count']:
                sys.exit('%s: %s declares %d operations in slot order, the table says %d'
                         % (item['where'], iname, len(ops), item['count']))
            texts, fns = [], []
            for n, op in enumerate(ops):
                if op[0] == 'stub':
                    texts.append(op[1])
                    fns.append('nullptr')
                    continue
                if op[0] == 'call':
                    texts.append(op[1][0])
                    fns.append(op[1][1])
                    externs.add(op[1][1])
                    continue
                text, body = declaration(tm, *op, renames=item['renames'],
                                         varparams=item['varparams'].get(op[1], ()))
                texts.append(text)
                if op[1] in item['overrides']:
                    fns.append(item['overrides'][op[1]])
                    externs.add(item['overrides'][op[1]])
                    continue
                if body is None or not decl:
                    fns.append('nullptr')
                    continue
                fn = 'Op_%s_%d' % (iname, n)
                opfuncs.append('void %s(IInterface* o, HostCall& c) {\n  auto* s = Self<%s>(o);\n%s}\n' % (fn, iname, body))
                fns.append(fn)
            opnames = [re.match(r'\s*\w+\s+(\w+)', t).group(1) for t in texts]
            reg.append('  e.AddInterface(%s, %s, %s, {%s});' % (cstr(iname), cstr(parent), cstr(guid),
                                                              ', '.join(cstr(t) for t in texts)))
            cast = 'Cast<%s>' % iname if decl else 'nullptr'
            infos.append((iname, parent, guid, texts, opnames, fns, cast))
        elif k == 'enum':
            t = item['words'][1]
            if t not in h.enums:
                sys.exit('%s: no enumeration %s in the headers' % (item['where'], t))
            reg.append('  e.AddType(%s, %s);' % (cstr(t), cstr('( ' + ', '.join(h.enums[t]) + ' )')))
        elif k == 'set':
            reg.append('  e.AddType(%s, %s);' % (cstr(item['words'][1]), cstr('set of ' + item['words'][2])))
        elif k == 'type':
            m = re.match(r'type\s+(\w+)\s+(.*)$', item['line'])
            reg.append('  e.AddType(%s, %s);' % (cstr(m.group(1)), cstr(m.group(2).strip())))
        elif k == 'const':
            m = re.match(r'const\s+(\w+)\s+(LongInt|LongWord|String|T\w+)\s+(.*)$', item['line'])
            if not m:
                sys.exit('%s: bad constant' % item['where'])
            cname, base, value = m.groups()
            value = value.strip()
            if base not in ('LongInt', 'LongWord', 'String'):
                # A set constant: its members' bits.
                if base not in h.sets:
                    sys.exit('%s: no set %s in the headers' % (item['where'], base))
                members = h.enums.get(h.sets[base], [])
                if value == 'all':
                    # Every member of the set's enumeration.
                    value = str((1 << len(members)) - 1)
                elif value.startswith('['):
                    # Members by name: "[goA, goB]".
                    bits = 0
                    for member in [n.strip() for n in value.strip('[]').split(',') if n.strip()]:
                        if member not in members:
                            sys.exit('%s: %s is no member of %s' % (item['where'], member, base))
                        bits |= 1 << members.index(member)
                    value = str(bits)
                reg.append('  e.AddConstant(%s, "%s", SetValue(%s));' % (cstr(cname), base, value))
                continue
            if base == 'String':
                expr = 'Value::Str(%s)' % (value if value.startswith('"') else value)
            else:
                expr = 'Value::Int(int64_t(%s))' % value
            reg.append('  e.AddConstant(%s, "%s", %s);' % (cstr(cname), base, expr))
        elif k == 'class':
            reg.append('  e.AddClass(%s, %s);' % (cstr(item['words'][1]), cstr(item['words'][2])))
        elif k == 'function':
            m = re.match(r'function\s+(.*?)\s*=>\s*(\w+)$', item['line'])
            if not m:
                sys.exit('%s: bad function' % item['where'])
            reg.append('  e.AddFunction(%s, %s);' % (cstr(m.group(1)), m.group(2)))
            fexterns.add(m.group(2))
    used = set()
    for item in unit['items']:
        if item['kind'] == 'interface' and item['name'] in h.interfaces:
            used.add(item['name'])
    for f in opfuncs:
        used.update(re.findall(r'\b[IT][A-Z]\w+\b', f))
    headers = sorted({h.files[n] for n in used if n in h.files})
    at = lines.index('namespace tessaron::bindings {')
    lines[at:at] = ['#include "%s"' % os.path.relpath(f, a_src_root) for f in headers] + ['']
    lines += opfuncs
    ext = ['void %s(IInterface* iObject, HostCall& ioCall);' % e for e in sorted(externs)]
    ext += ['void %s(HostCall& ioCall);' % e for e in sorted(fexterns)]
    if ext:
        lines[lines.index('namespace {')] = '\n'.join(ext) + '\n\nnamespace {'
    for iname, parent, guid, texts, opnames, fns, cast in infos:
        lines.append('const char* const kOps_%s[] = {%s};' % (iname, ', '.join(cstr(o) for o in opnames) or 'nullptr'))
        lines.append('const TOperationFn kFns_%s[] = {%s};' % (iname, ', '.join(fns) or 'nullptr'))
    lines.append('')
    lines.append('const TBoundInterface kInterfaces[] = {')
    for iname, parent, guid, texts, opnames, fns, cast in infos:
        lines.append('    {%s, %s, %s, %d, kOps_%s, kFns_%s, %s},' % (cstr(iname), cstr(parent), cstr(guid), len(texts),
                                                                     iname, iname, cast))
    if not infos:
        lines.append('    {nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},')
    lines += ['};', '', 'void CompileImport(scriptengine::Script& e) {', '  (void)e;'] + reg + ['}', '',
              '}  // namespace', '',
              'extern const TBindingUnit kUnit_%s = {"%s", CompileImport, kInterfaces, %d};' % (name, name, len(infos)),
              '', '}  // namespace tessaron::bindings', '']
    path = os.path.join(out, 'uPSI_%s.cpp' % name)
    text = '\n'.join(lines)
    if not os.path.exists(path) or open(path, encoding='utf-8').read() != text:
        open(path, 'w', encoding='utf-8').write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', action='append', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--registry', required=True)
    ap.add_argument('--registry-name', default='kAllUnits',
                    help='the array the registry defines: kAllUnits for the program-wide units, another name for a '
                         'module\'s units, which the module registers')
    ap.add_argument('--root', required=True, help='the folder include paths are relative to')
    ap.add_argument('tables', nargs='+')
    a = ap.parse_args()
    h = Header()
    for src in a.src:
        for f in sorted(os.listdir(src)):
            if f.endswith('.h'):
                h.read(os.path.join(src, f))
    tm = TypeMap(h)
    os.makedirs(a.out, exist_ok=True)
    names = []
    for t in a.tables:
        unit = parse_table(t)
        generate(unit, h, tm, a.out, a.root)
        names.append(unit['name'])
    reg = ['// Written by scripts/gen-script-bindings.py; do not edit.', '#include "scripting/BindingSupport.h"', '',
           'namespace tessaron::bindings {', '']
    reg += ['extern const TBindingUnit kUnit_%s;' % n for n in names]
    array = a.registry_name
    reg += ['', 'extern const TBindingUnit* const %s[];' % array,
            'const TBindingUnit* const %s[] = {' % array + ', '.join('&kUnit_%s' % n for n in names) + ', nullptr};',
            '', '}  // namespace tessaron::bindings', '']
    text = '\n'.join(reg)
    if not os.path.exists(a.registry) or open(a.registry, encoding='utf-8').read() != text:
        open(a.registry, 'w', encoding='utf-8').write(text)


if __name__ == '__main__':
    main()
