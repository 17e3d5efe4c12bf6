// Indentation of a new line of Python from the lines around it. Read from the text alone, with no
// parse tree kept in step with the document, so a key costs the same in a long script as in a short one.
import { countColumn } from '@codemirror/state'
import { tokenizeLine } from './tokenizer'

const OPENERS = '([{'
const CLOSERS = ')]}'
const DEDENT_AFTER = /^(return|pass|break|continue|raise)\b/
// How far up a bracket that a line closes is looked for.
const LOOK_BACK = 200

const column = (text: string, tabSize: number, to = text.length) => countColumn(text, tabSize, to)

const leadingColumn = (text: string, tabSize: number) => column(text, tabSize, text.length - text.trimStart().length)

interface LineShape {
  // The line's code without its comment, trailing blanks removed.
  code: string
  // Positions of brackets the line opens and leaves open, innermost last.
  open: number[]
  // Brackets the line closes that were opened on lines above.
  closedAbove: number
}

function shape(text: string): LineShape {
  const open: number[] = []
  let closedAbove = 0
  let end = text.length
  for (const t of tokenizeLine(text)) {
    if (t.kind === 'comment') {
      end = t.from
      break
    }
    if (t.kind !== 'operator') continue
    for (let i = t.from; i < t.to; i++) {
      if (OPENERS.includes(text[i])) open.push(i)
      else if (CLOSERS.includes(text[i]) && open.pop() === undefined) closedAbove++
    }
  }
  return { code: text.slice(0, end).trimEnd(), open, closedAbove }
}

// The row where the statement ending on `row` begins: the line that opened the brackets `row` closes.
function statementStart(row: number, closed: number, lineAt: (row: number) => string | null): number {
  let depth = closed
  for (let r = row - 1; depth > 0 && r >= 0 && row - r <= LOOK_BACK; r--) {
    const text = lineAt(r)
    if (text === null) break
    const s = shape(text)
    depth += s.closedAbove - s.open.length
    if (depth <= 0) return r
  }
  return row
}

// The column the line after `ref` (found at `refRow`) takes, and whether `ref` opens a block or a bracket.
function indentAfter(ref: string, refRow: number, lineAt: (row: number) => string | null, unit: number, tabSize: number) {
  const s = shape(ref)
  const innermost = s.open.at(-1)
  if (innermost !== undefined) {
    // Inside a bracket: align with what follows it, or one step in when nothing does.
    const rest = s.code.slice(innermost + 1)
    if (rest.trim()) return { column: column(ref, tabSize, innermost + 1 + (rest.length - rest.trimStart().length)), opens: true }
    return { column: leadingColumn(ref, tabSize) + unit, opens: true }
  }
  const startRow = s.closedAbove > 0 ? statementStart(refRow, s.closedAbove, lineAt) : refRow
  const start = startRow === refRow ? ref : (lineAt(startRow) ?? ref)
  const base = leadingColumn(start, tabSize)
  if (s.code.endsWith(':')) return { column: base + unit, opens: true }
  if (DEDENT_AFTER.test(start.trimStart())) return { column: Math.max(0, base - unit), opens: false }
  return { column: base, opens: false }
}

// The indentation of the first line below `row` that holds anything; 0 past the end of the document.
function columnBelow(row: number, lineAt: (row: number) => string | null, tabSize: number): number {
  for (let r = row + 1; r - row <= LOOK_BACK; r++) {
    const text = lineAt(r)
    if (text === null) return 0
    if (text.trim()) return leadingColumn(text, tabSize)
  }
  return 0
}

/**
 * The column a line starting after `before` should be indented to.
 * `before` is the text ahead of the break on its line, found at `row`; `lineAt(r)` gives the whole
 * lines above and below it (null outside the document).
 */
export function pythonIndent(
  before: string,
  row: number,
  lineAt: (row: number) => string | null,
  unit = 4,
  tabSize = 4,
): number {
  if (before.trim()) return indentAfter(before, row, lineAt, unit, tabSize).column
  // Blanks the caret stands after are where the writer wants to be.
  if (before) return column(before, tabSize)
  let refRow = row
  let ref: string | null = ''
  while (!ref.trim()) {
    ref = row - refRow < LOOK_BACK ? lineAt(--refRow) : null
    if (ref === null) return 0
  }
  // From the start of a line, a block the line above leaves is only entered when the code below
  // stands in it too, or when the line above opens it.
  const above = indentAfter(ref, refRow, lineAt, unit, tabSize)
  return above.opens ? above.column : Math.min(above.column, columnBelow(row, lineAt, tabSize))
}
