var ip_abroad=0;
