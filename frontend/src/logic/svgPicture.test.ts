import { expect, it } from 'vitest'
import { svgAspect, svgDataUrl } from './svgPicture'

it.each([
  ['<svg viewBox="0 0 400 200" width="10" height="10"/>', 2],
  ["<svg xmlns='x' viewBox='0,0,300,600'>", 0.5],
  ['<svg width="300" height="100">', 3],
  ['<svg width="100%" height="100">', null],
  ['<svg viewBox="0 0 0 10" width="40px" height="20px">', 2],
  ['<div>', null],
])('aspect of %s', (svg, want) => {
  expect(svgAspect(svg)).toBe(want)
})

it('an SVG with a style and a script becomes an inert picture address', () => {
  const url = svgDataUrl('<svg><style>body{display:none}</style><script>alert(1)</script></svg>')
  expect(url.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true)
  expect(url).not.toMatch(/[<>]/)
})
