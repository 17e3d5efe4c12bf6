import { expect, it } from 'vitest'
import { texToSvg } from './typeset'

it('typesets TeX to a standalone SVG', () => {
  const svg = texToSvg('\\frac{a}{b} + \\sqrt{x^2}', true)
  expect(svg.startsWith('<svg')).toBe(true)
  // No font cache: the glyph paths are inside this very SVG, not referenced from a shared <defs>.
  expect(svg).toContain('<path')
  expect(svg).not.toContain('xlink:href="#MJX')
})

it('draws a formula it cannot read as an error, without throwing', () => {
  const svg = texToSvg('\\frac{a', false)
  expect(svg).toContain('merror')
})
