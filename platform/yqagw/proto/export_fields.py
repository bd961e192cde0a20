#!/usr/bin/env python3
"""Writes a C file that compiles the generated message tables and exports each
<Message>_msg descriptor also under the name <Message>_fields, which nanopb
otherwise keeps only as a macro."""
import re
import sys

header, source, out = sys.argv[1:4]
names = re.findall(r'^extern const pb_msgdesc_t (\w+)_msg;', open(header).read(), re.M)
with open(out, 'w') as f:
    f.write('/* Generated: the message tables and their _fields names. */\n')
    f.write('#include "%s"\n\n' % source)
    for name in names:
        f.write('#undef %s_fields\n' % name)
        f.write('extern const pb_msgdesc_t %s_fields __attribute__((alias("%s_msg"), visibility("default")));\n'
                % (name, name))
