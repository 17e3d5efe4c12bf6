// Line-local Python token colouring: no state is carried from one line to the next.

export type TokenKind = 'comment' | 'decorator' | 'string' | 'number' | 'keyword' | 'builtin' | 'operator' | 'plain'

export interface Token {
  kind: TokenKind
  from: number
  to: number
}

const KEYWORDS = new Set(
  ('False None True and as assert async await break class continue def del elif else except finally for from ' +
    'global if import in is lambda nonlocal not or pass raise return try while with yield').split(' '),
)
const BUILTINS = new Set(
  'abs all any bool dict enumerate float int len list map max min open print range round set str sum tuple zip'.split(' '),
)
const TWO_CHAR_OPS = ['==', '!=', '<=', '>=', ':=', '**', '//', '->']
const ONE_CHAR_OPS = '+-*/%=<>()[]{}:.,'
// Sticky patterns match at lastIndex, so a line is read without copying its rest at every token.
const PREFIX = /[rRuUbBfF]{0,2}("""|'''|"|')/y
const DECORATOR = /@[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*/y
const NUMBER = /(?:0[xX][0-9a-fA-F]+|(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)/y
const NAME = /[A-Za-z_][A-Za-z0-9_]*/y

function matchAt(re: RegExp, line: string, i: number): RegExpExecArray | null {
  re.lastIndex = i
  return re.exec(line)
}

function stringEnd(line: string, start: number, quote: string): number {
  if (quote.length === 3) {
    const end = line.indexOf(quote, start)
    return end < 0 ? line.length : end + 3
  }
  for (let i = start; i < line.length; i++) {
    if (line[i] === '\\') i++
    else if (line[i] === quote) return i + 1
  }
  return line.length
}

function nextToken(line: string, i: number): { kind: TokenKind; end: number } {
  const ch = line[i]
  if (ch === '#') return { kind: 'comment', end: line.length }
  const deco = matchAt(DECORATOR, line, i)
  if (deco) return { kind: 'decorator', end: i + deco[0].length }
  const str = matchAt(PREFIX, line, i)
  if (str) return { kind: 'string', end: stringEnd(line, i + str[0].length, str[1]) }
  const num = matchAt(NUMBER, line, i)
  if (num) return { kind: 'number', end: i + num[0].length }
  const name = matchAt(NAME, line, i)
  if (name) {
    const w = name[0]
    const kind = KEYWORDS.has(w) ? 'keyword' : BUILTINS.has(w) ? 'builtin' : 'plain'
    return { kind, end: i + w.length }
  }
  if (TWO_CHAR_OPS.includes(line.slice(i, i + 2))) return { kind: 'operator', end: i + 2 }
  if (ONE_CHAR_OPS.includes(ch)) return { kind: 'operator', end: i + 1 }
  return { kind: 'plain', end: i + 1 }
}

export function tokenizeLine(line: string): Token[] {
  const out: Token[] = []
  let i = 0
  while (i < line.length) {
    const { kind, end } = nextToken(line, i)
    const last = out[out.length - 1]
    if (last && last.kind === kind && last.to === i) last.to = end
    else out.push({ kind, from: i, to: end })
    i = end
  }
  return out
}
