import { fixBackground } from './workspace-avatar';

describe('fixBackground', () => {
  it.each([
    [undefined, '1.png'],
    [null, '1.png'],
    ['', '1.png'],
    ['1.png', '1.png'],
    ['5.png', '5.png'],
    ['7.png', '7.png'],
    ['8.png', '1.png'],
    ['12.png', '1.png'],
    ['07.png', '07.png'],
    ['9', '1.png'],
    ['3b.png', '3b.png'],
    ['party.png', 'party.png'],
  ])('%j gives %j', (file, shown) => {
    expect(fixBackground(file)).toBe(shown);
  });
});
