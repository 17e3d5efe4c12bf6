import { describe, expect, it } from 'vitest'
import { tokenizeLine } from './tokenizer'

// Renders the pieces as "kind:text" for readable expectations; plain pieces are left out.
function pieces(line: string): string[] {
  return tokenizeLine(line)
    .filter((t) => t.kind !== 'plain')
    .map((t) => `${t.kind}:${line.slice(t.from, t.to)}`)
}

describe('tokenizeLine', () => {
  it.each([
    ['import numpy as np', ['keyword:import', 'keyword:as']],
    ['x = 1  # note "q"', ['operator:=', 'number:1', 'comment:# note "q"']],
    ['@ax.setter', ['decorator:@ax.setter']],
    ['a @ b', []],
    ['s = rb"\\x00" + f\'{a}\'', ['operator:=', 'string:rb"\\x00"', 'operator:+', 'string:f\'{a}\'']],
    ['t = "a\\"b" + c', ['operator:=', 'string:"a\\"b"', 'operator:+']],
    ['u = "open', ['operator:=', 'string:"open']],
    ['"""doc""" + \'\'\'x', ['string:"""doc"""', 'operator:+', "string:'''x"]],
    ['v = 0x1F + 3.5e-2 + .5 + 10', ['operator:=', 'number:0x1F', 'operator:+', 'number:3.5e-2', 'operator:+', 'number:.5', 'operator:+', 'number:10']],
    ['print(len(xs))', ['builtin:print', 'operator:(', 'builtin:len', 'operator:(', 'operator:))']],
    ['if a>=b and c**2 != d // e:', ['keyword:if', 'operator:>=', 'keyword:and', 'operator:**', 'number:2', 'operator:!=', 'operator://', 'operator::']],
    ['def f(x) -> int:', ['keyword:def', 'operator:(', 'operator:)', 'operator:->', 'builtin:int', 'operator::']],
    ['x1 = my_print', ['operator:=']],
    ['bar = "b"', ['operator:=', 'string:"b"']],
    ['plt.title("示例函数图.py")', ['operator:.', 'operator:(', 'string:"示例函数图.py"', 'operator:)']],
  ])('%s', (line, want) => {
    expect(pieces(line as string)).toEqual(want)
  })

  it('merges neighbouring pieces of the same kind and covers the whole line', () => {
    const line = 'a  =  ([1,2])$'
    const tokens = tokenizeLine(line)
    expect(tokens.map((t) => line.slice(t.from, t.to)).join('')).toBe(line)
    for (let i = 1; i < tokens.length; i++) {
      expect(tokens[i].from).toBe(tokens[i - 1].to)
      expect(tokens[i].kind).not.toBe(tokens[i - 1].kind)
    }
    expect(tokens.find((t) => t.kind === 'operator' && line.slice(t.from, t.to) === '([')).toBeTruthy()
  })
})
