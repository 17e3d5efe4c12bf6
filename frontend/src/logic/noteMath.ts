// TeX in note Markdown: `$…$` inline, `$$…$$` display. A markdown-it plugin that turns them into
// math tokens, rendered by whatever typesetter the caller hands in (MathJax once it is loaded).
import type { MarkdownIt, StateBlock, StateInline } from 'markdown-it'

export type Typeset = (tex: string, display: boolean) => string

const isBlank = (c: string | undefined) => c === ' ' || c === '\t'
const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9'

function backslashesBefore(src: string, i: number): number {
  let n = 0
  while (i - 1 - n >= 0 && src[i - 1 - n] === '\\') n++
  return n
}

export interface MathSpan {
  tex: string
  display: boolean
  // Index just past the closing dollar sign(s).
  end: number
}

// Inline math starting at src[pos] === '$', or null when these dollars are plain text. "$5 and $6" is
// text: the second sign follows a space and precedes a digit, so it cannot close.
export function scanInlineMath(src: string, pos: number, max = src.length): MathSpan | null {
  if (src[pos] !== '$') return null
  if (src[pos + 1] === '$') {
    const close = src.indexOf('$$', pos + 2)
    if (close < 0 || close >= max) return null
    const tex = src.slice(pos + 2, close)
    if (!tex.trim() || backslashesBefore(src, close) % 2 === 1) return null
    return { tex: tex.trim(), display: true, end: close + 2 }
  }
  if (pos + 1 >= max || isBlank(src[pos + 1]) || src[pos + 1] === '\n') return null
  for (let j = pos + 1; j < max; j++) {
    if (src[j] !== '$') continue
    if (isBlank(src[j - 1]) || isDigit(src[j + 1]) || backslashesBefore(src, j) % 2 === 1) continue
    return { tex: src.slice(pos + 1, j), display: false, end: j + 1 }
  }
  return null
}

// Display math as whole lines: from a line that begins with `$$` to the first line ending in `$$`.
// Returns the TeX and the line after the block, or null.
export function scanDisplayLines(lines: string[], first: number): { tex: string; next: number } | null {
  const head = lines[first].trimStart()
  if (!head.startsWith('$$')) return null
  const rest = head.slice(2)
  const oneLine = rest.trimEnd()
  if (oneLine.endsWith('$$') && backslashesBefore(oneLine, oneLine.length - 2) % 2 === 0) {
    const tex = oneLine.slice(0, -2)
    return tex.trim() ? { tex: tex.trim(), next: first + 1 } : null
  }
  const body = [rest]
  for (let i = first + 1; i < lines.length; i++) {
    const line = lines[i].trimEnd()
    if (line.endsWith('$$') && backslashesBefore(line, line.length - 2) % 2 === 0) {
      body.push(line.slice(0, -2))
      const tex = body.join('\n').trim()
      return tex ? { tex, next: i + 1 } : null
    }
    body.push(lines[i])
  }
  return null
}

function mathInline(state: StateInline, silent: boolean): boolean {
  const span = scanInlineMath(state.src, state.pos, state.posMax)
  if (!span) {
    if (state.src[state.pos] !== '$') return false
    // A `$$` that opens nothing is literal text and must not be read as two openings.
    const n = state.src[state.pos + 1] === '$' ? 2 : 1
    if (!silent) state.pending += state.src.slice(state.pos, state.pos + n)
    state.pos += n
    return true
  }
  if (!silent) {
    const token = state.push(span.display ? 'math_display' : 'math_inline', 'math', 0)
    token.content = span.tex
    token.markup = span.display ? '$$' : '$'
  }
  state.pos = span.end
  return true
}

function mathBlock(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  if (state.sCount[startLine] - state.blkIndent >= 4) return false
  const start = state.bMarks[startLine] + state.tShift[startLine]
  if (state.src.slice(start, start + 2) !== '$$') return false
  const lines: string[] = []
  for (let l = startLine; l < endLine; l++) lines.push(state.src.slice(state.bMarks[l] + state.tShift[l], state.eMarks[l]))
  const found = scanDisplayLines(lines, 0)
  if (!found) return false
  if (silent) return true
  const token = state.push('math_block', 'math', 0)
  token.block = true
  token.content = found.tex
  token.markup = '$$'
  token.map = [startLine, startLine + found.next]
  state.line = startLine + found.next
  return true
}

// Math tokens hand their TeX to `typeset()`; `onMath` hears of each formula, so the caller knows
// whether a typesetter is needed at all.
export function mathPlugin(md: MarkdownIt, opts: { typeset: () => Typeset | null; onMath: () => void }) {
  md.inline.ruler.after('escape', 'math_inline', mathInline)
  md.block.ruler.before('fence', 'math_block', mathBlock, { alt: ['paragraph', 'reference', 'blockquote', 'list'] })
  const render = (tex: string, display: boolean) => {
    opts.onMath()
    const ts = opts.typeset()
    const cls = display ? 'math math-display' : 'math math-inline'
    const inner = ts ? ts(tex, display) : md.utils.escapeHtml(display ? `$$${tex}$$` : `$${tex}$`)
    return `<${display ? 'div' : 'span'} class="${cls}${ts ? '' : ' pending'}" data-tex="${md.utils.escapeHtml(tex)}">${inner}</${display ? 'div' : 'span'}>`
  }
  md.renderer.rules.math_inline = (tokens, idx) => render(tokens[idx].content, false)
  md.renderer.rules.math_display = (tokens, idx) => render(tokens[idx].content, true)
  md.renderer.rules.math_block = (tokens, idx) => render(tokens[idx].content, true) + '\n'
}
