import { describe, expect, it } from 'vitest'
import { siteLink, siteLinks } from './siteLinks'

describe('site links', () => {
  it.each([
    ['https://example.org/tour', 'https://example.org/tour'],
    ['  http://example.org/x  ', 'http://example.org/x'],
    ['', ''],
    [undefined, ''],
    ['example.org/tour', ''],
    ['javascript:alert(1)', ''],
    ['file:///etc/passwd', ''],
  ])('%j reads as %j', (value, expected) => {
    expect(siteLink(value)).toBe(expected)
  })

  it('reads both settings from the build environment', () => {
    expect(siteLinks({ VITE_TOUR_URL: 'https://a.example/t', VITE_SUPPORT_URL: 'https://a.example/s' })).toEqual({
      tourUrl: 'https://a.example/t',
      supportUrl: 'https://a.example/s',
    })
    expect(siteLinks({})).toEqual({ tourUrl: '', supportUrl: '' })
  })
})
