// Whether the running Node meets the "engines" ranges of every package that the
// given lock files install on this machine. Prints nothing and exits 0 when it
// does; otherwise says which packages need what, and the lowest version that
// meets them all, and exits 1. Written for old Nodes too (no newer syntax).
// Usage: node scripts/node-engines.js LOCKFILE...
'use strict';
var fs = require('fs');
var path = require('path');

function parse(v) {
  var m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:-[0-9A-Za-z.-]+)?$/.exec(v);
  if (!m) return null;
  var parts = [m[1], m[2], m[3]];
  var given = 0;
  while (given < 3 && parts[given] !== undefined && !/^[xX*]$/.test(parts[given])) given++;
  return { v: parts.slice(0, given).map(Number).concat([0, 0, 0]).slice(0, 3), given: given };
}

function cmp(a, b) {
  for (var i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// One comparator as [op, version]; partial versions widen as npm reads them.
function comparators(op, text) {
  var p = parse(text);
  if (!p) throw new Error('unreadable version "' + text + '"');
  var v = p.v;
  var next = function (at) {
    var n = v.slice(0, at + 1);
    n[at]++;
    return n.concat([0, 0, 0]).slice(0, 3);
  };
  if (p.given === 0) return op === '<' || op === '>' ? [['<', [0, 0, 0]]] : [];
  if (op === '^') {
    var first = v[0] !== 0 || p.given === 1 ? 0 : v[1] !== 0 || p.given === 2 ? 1 : 2;
    return [['>=', v], ['<', next(first)]];
  }
  if (op === '~') return [['>=', v], ['<', next(p.given === 1 ? 0 : 1)]];
  if (p.given === 3) return [[op || '=', v]];
  if (op === '' || op === '=') return [['>=', v], ['<', next(p.given - 1)]];
  if (op === '>') return [['>=', next(p.given - 1)]];
  if (op === '<=') return [['<', next(p.given - 1)]];
  return [[op, v]];
}

// A range ("^20.19.0 || >=22.12.0", ">= 12", "1.2 - 3") as a list of alternatives,
// each a list of comparators that must all hold.
function readRange(range) {
  return range.split('||').map(function (alt) {
    alt = alt.trim().replace(/(<=|>=|<|>|=|\^|~)\s+/g, '$1');
    var hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(alt);
    if (hyphen) return comparators('>=', hyphen[1]).concat(comparators('<=', hyphen[2]));
    var out = [];
    alt.split(/\s+/).filter(Boolean).forEach(function (c) {
      var m = /^(<=|>=|<|>|=|\^|~>?|)(.*)$/.exec(c);
      out = out.concat(comparators(m[1].replace('~>', '~'), m[2]));
    });
    return out;
  });
}

function holds(v, range) {
  return range.some(function (alt) {
    return alt.every(function (c) {
      var d = cmp(v, c[1]);
      return { '=': d === 0, '<': d < 0, '<=': d <= 0, '>': d > 0, '>=': d >= 0 }[c[0]];
    });
  });
}

var matches = function (list, value) {
  if (!list) return true;
  var allowed = list.filter(function (x) { return x[0] !== '!'; });
  return list.indexOf('!' + value) < 0 && (!allowed.length || allowed.indexOf(value) >= 0);
};

// The packages of `lockFiles` that npm installs on `platform`/`arch` whose engines
// do not admit Node `version`, and the lowest version that meets them all.
function check(lockFiles, version, platform, arch, libc) {
  var needs = [];
  lockFiles.forEach(function (file) {
    var lock = JSON.parse(fs.readFileSync(file, 'utf8'));
    var packages = lock.packages || {};
    Object.keys(packages).forEach(function (key) {
      var p = packages[key];
      var range = p.engines && typeof p.engines === 'object' ? p.engines.node : undefined;
      if (!range) return;
      // npm leaves out the optional packages of other systems.
      if (p.optional && !(matches(p.os, platform) && matches(p.cpu, arch) && matches(p.libc, libc))) return;
      var name = p.name || key.replace(/^.*node_modules\//, '') || path.basename(path.dirname(path.resolve(file)));
      needs.push({ file: file, name: name, text: range, range: readRange(range) });
    });
  });
  var current = parse(version).v;
  // The lowest version that meets every range is one of the ranges' own bounds.
  var candidates = [];
  needs.forEach(function (n) {
    n.range.forEach(function (alt) {
      alt.forEach(function (c) { if (c[0] !== '<' && c[0] !== '<=') candidates.push(c[1]); });
    });
  });
  var lowest = candidates.sort(cmp).filter(function (v) {
    return needs.every(function (n) { return holds(v, n.range); });
  })[0];
  return {
    unmet: needs.filter(function (n) { return !holds(current, n.range); }),
    lowest: lowest ? lowest.join('.') : null,
  };
}

function main(lockFiles) {
  var report = process.report && process.report.getReport();
  var libc = report && report.header && report.header.glibcVersionRuntime ? 'glibc' : 'musl';
  var r = check(lockFiles, process.versions.node, process.platform, process.arch, libc);
  if (!r.unmet.length) return 0;
  var seen = {};
  var listed = r.unmet.filter(function (n) {
    var k = n.name + ' ' + n.text;
    return seen[k] ? false : (seen[k] = true);
  }).map(function (n) { return '  ' + n.name + ' (' + n.file + '): node ' + n.text; });
  console.log('Node.js ' + process.versions.node + ' (' + process.execPath + ') does not meet the engines of ' + listed.length + ' packages:');
  console.log(listed.slice(0, 12).join('\n') + (listed.length > 12 ? '\n  and ' + (listed.length - 12) + ' more' : ''));
  console.log(r.lowest ? 'The lowest version that meets them all: ' + r.lowest : 'No version meets them all.');
  return 1;
}

module.exports = { check: check, readRange: readRange, holds: holds, parse: parse };
if (require.main === module) process.exit(main(process.argv.slice(2)));
