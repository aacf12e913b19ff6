/*
 * Prints how the iconv character set named in argv[1] decodes each byte 0x80–0xFF and each lead
 * 0x81–0xFE with trail 0x40–0xFE: input hex, UTF-32 unit count (-1 on failure), then the code
 * points.
 */
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <stdint.h>
int conv(iconv_t cd, unsigned char *in, size_t n, uint32_t *out) {
  char *ip=(char*)in; size_t il=n; char *op=(char*)out; size_t ol=64;
  /* Resets the shift state first, so that no input's leftover state carries into the next. */
  iconv(cd,NULL,NULL,NULL,NULL);
  if (iconv(cd,&ip,&il,&op,&ol)==(size_t)-1) return -1;
  if (iconv(cd,NULL,NULL,&op,&ol)==(size_t)-1) return -1;
  return (64-ol)/4;
}
int main(int c, char**v){ iconv_t cd=iconv_open("UTF-32LE",v[1]); uint32_t o[16]; unsigned char b[2];
 for(int x=0x80;x<0x100;x++){b[0]=x;int k=conv(cd,b,1,o);printf("%02x %d",x,k);for(int i=0;i<k;i++)printf(" %x",o[i]);printf("\n");}
 for(int x=0x81;x<0xff;x++)for(int y=0x40;y<0xff;y++){b[0]=x;b[1]=y;int k=conv(cd,b,2,o);printf("%02x%02x %d",x,y,k);for(int i=0;i<k;i++)printf(" %x",o[i]);printf("\n");}
}
